// Loading a document for the gateway: the rate of the store's own calendar day, and an invoice
// counter and previous note hash that stay pinned to the document, so a resend carries the key
// of the first send.

#include <gtest/gtest.h>

#include <thread>

#include "fiscal/loading.hpp"
#include "fiscal_fixture.hpp"

namespace tarvenel::test::fiscal {
namespace {

using store::fiscal::find_bill_row;
using store::fiscal::load_fiscal_document;
using Env = mra::FiscalEnvironment;

class FiscalLoadingTest : public ::testing::Test {
  protected:
    Shop shop = fresh_shop();
    Uuid item = add_taxed_item(shop, {{"2025-01-01", "2026-03-01", "standard", 1400}, {"2026-03-02"}});

    void SetUp() override { configure(shop, "https://gateway.example.test", "development", "key-1"); }

    mra::FiscalDocument load(const std::string& number, Env env = Env::development) {
        auto row = find_bill_row(shop.pool, std::nullopt, number);
        EXPECT_TRUE(row) << number;
        return load_fiscal_document(shop.store_id, *row, env, shop.pool);
    }
    Uuid bill(const std::string& number, const std::string& issued_at = "2026-03-02T10:00:00Z") {
        return insert_bill(shop, {.number = number, .item = item, .issued_at = issued_at});
    }
    void ack(const Uuid& id, const std::string& hash, std::string_view env) {
        store::fiscal::record_fiscal_ack(shop.pool, id, "{}", "key-" + id.str(), "IRN-" + hash, "QR", hash, env);
    }
    int64_t sequence() {
        return count(shop.pool, "SELECT last_invoice_counter FROM fiscal_config WHERE store_id = $1", {shop.store_id});
    }
};

TEST_F(FiscalLoadingTest, TheRateIsTheOneOfTheStoresLocalDay) {
    ASSERT_EQ(shop.pool.query_one("SELECT current_setting('TimeZone')").get<std::string>(0), "UTC");
    struct Case {
        std::string issued_at;  // the store is at UTC+4
        int32_t bps;
    };
    const Case cases[] = {
        {"2026-03-01T20:30:00Z", 1500},  // 00:30 on the 2nd in Port Louis, still the 1st in UTC
        {"2026-03-01T19:30:00Z", 1400},  // 23:30 on the 1st
        {"2026-03-01T23:59:00Z", 1500},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string number = "R" + std::to_string(++n);
        bill(number, c.issued_at);
        auto doc = load(number);
        ASSERT_EQ(doc.lines.size(), 1u);
        EXPECT_EQ(doc.lines[0].rate_bps, c.bps) << c.issued_at;
    }
}

TEST_F(FiscalLoadingTest, ACounterIsReservedOncePerDocument) {
    bill("A1");
    bill("A2");
    EXPECT_EQ(load("A1").invoice_counter, "1");
    EXPECT_EQ(load("A2").invoice_counter, "2");
    EXPECT_EQ(load("A1").invoice_counter, "1");
    EXPECT_EQ(load("A1", Env::sandbox).invoice_counter, "1") << "another environment keeps the counter";
    EXPECT_EQ(sequence(), 2);
}

TEST_F(FiscalLoadingTest, TwoLoadsAtOnceShareOneCounter) {
    for (int round = 0; round < 5; ++round) {
        const std::string number = "C" + std::to_string(round);
        bill(number);
        std::string a, b;
        std::thread t1([&] { a = load(number).invoice_counter; });
        std::thread t2([&] { b = load(number).invoice_counter; });
        t1.join();
        t2.join();
        EXPECT_EQ(a, b) << number;
        EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_counter WHERE counter = $1::bigint", {a}), 1);
    }
}

TEST_F(FiscalLoadingTest, ThePreviousHashIsPinnedUntilTheEnvironmentChanges) {
    const Uuid first = bill("P1");
    ack(first, "NH-DEV-1", "development");
    bill("P2");
    EXPECT_EQ(load("P2").previous_note_hash, "NH-DEV-1");

    // Another document is acknowledged between the first send of P2 and its resend.
    ack(bill("P3"), "NH-DEV-3", "development");
    EXPECT_EQ(load("P2").previous_note_hash, "NH-DEV-1") << "a resend must carry the key of the first send";
    bill("P4");
    EXPECT_EQ(load("P4").previous_note_hash, "NH-DEV-3") << "a first load takes the latest hash";

    // In the sandbox, P2 follows the sandbox's own chain; the counter stays.
    ack(bill("S1"), "NH-SB-1", "sandbox");
    auto moved = load("P2", Env::sandbox);
    EXPECT_EQ(moved.previous_note_hash, "NH-SB-1");
    EXPECT_EQ(moved.invoice_counter, "1");
}

TEST_F(FiscalLoadingTest, AProductionDocumentNeverQuotesATestFiling) {
    ack(bill("T1"), "NH-SB", "sandbox");
    ack(bill("T2"), "NH-DEV", "development");
    bill("L1");
    EXPECT_EQ(load("L1", Env::production).previous_note_hash, std::nullopt);
    ack(bill("L0"), "NH-PROD", "production");
    bill("L2");
    EXPECT_EQ(load("L2", Env::production).previous_note_hash, "NH-PROD");
}

}  // namespace
}  // namespace tarvenel::test::fiscal
