// The fiscal record's writers: single statements whose conflict rules keep the held flag, the
// acknowledgement and the stored transmission.

#include <gtest/gtest.h>

#include "fiscal_fixture.hpp"

namespace tarvenel::test::fiscal {
namespace {

using namespace store::fiscal;

class FiscalWritersTest : public ::testing::Test {
  protected:
    Shop shop = fresh_shop();
    Uuid item = add_taxed_item(shop, {{"2025-01-01"}});
    Uuid doc = insert_bill(shop, {.number = "W1", .item = item});

    // The tests read these columns by position: 0 state, 1 failure reason, 2 held flag, 3
    // attempts, 4 authority reference, 5 transmission reference, 6 payload hash, 7 gateway id. A
    // new column belongs at the end, or the indexes shift.
    db::Row row() {
        return shop.pool.query_one(
            "SELECT state, failure_reason, held_by_authority, attempts, authority_ref, transmission_ref, payload_hash, "
            "gateway_ref FROM fiscal_entry WHERE document_id = $1",
            {doc});
    }
};

TEST_F(FiscalWritersTest, OnceHeldAlwaysHeld) {
    // The reason names W1 and says it is already fiscalised, which is what raises the held flag.
    record_fiscal_failure(shop.pool, "W1", "{}", "k1", "invoice W1 already fiscalised", "development", doc);
    EXPECT_TRUE(row().get<bool>(2));
    // This reason says nothing about holding. It replaces the old reason and adds an attempt, but
    // must not lower the flag.
    record_fiscal_failure(shop.pool, "W1", "{}", "k1", "fiscal gateway unreachable: timed out", "development", doc);
    auto r = row();
    EXPECT_TRUE(r.get<bool>(2));
    EXPECT_EQ(r.get<std::string>(1), "fiscal gateway unreachable: timed out");
    EXPECT_EQ(r.get<int32_t>(3), 2);

    record_fiscal_ack(shop.pool, doc, "{}", "k1", "IRN-1", "QR", std::nullopt, "development");
    // A failure arriving after the acknowledgement leaves the state and the reference alone, yet
    // is still counted: three failures and one acknowledgement make four attempts.
    record_fiscal_failure(shop.pool, "W1", "{}", "k1", "late refusal", "development", doc);
    r = row();
    EXPECT_EQ(r.get<std::string>(0), "acked") << "a failure never undoes an acknowledgement";
    EXPECT_EQ(r.get<std::string>(4), "IRN-1");
    EXPECT_TRUE(r.get<bool>(2));
    EXPECT_EQ(r.get<int32_t>(3), 4);
}

TEST_F(FiscalWritersTest, AnAcceptanceKeepsTheKnownTransmissionAndAForgottenIdIsCleared) {
    record_gateway_acceptance(shop.pool, doc, "{\"a\":1}", "k2", "gw-1", std::string("req-1"), "sandbox");
    // The second acceptance brings a new gateway id but no transmission reference. The id is
    // replaced, while the missing reference does not wipe out "req-1".
    record_gateway_acceptance(shop.pool, doc, "{\"a\":1}", "k2", "gw-2", std::nullopt, "sandbox");
    auto r = row();
    EXPECT_EQ(r.get<std::string>(5), "req-1");
    EXPECT_EQ(r.get<std::string>(7), "gw-2");
    EXPECT_EQ(r.get<std::string>(1), std::string(WAITING_FOR_VERDICT));
    // The first acceptance creates the row with one attempt, and the second adds none.
    EXPECT_EQ(r.get<int32_t>(3), 1) << "an acceptance is not an outcome";

    // Only the id that was polled is cleared: a newer acceptance stays.
    record_fiscal_failure(shop.pool, "W1", "{}", "k2", "gone", "sandbox", doc, std::string("gw-1"));
    EXPECT_EQ(row().get<std::optional<std::string>>(7), "gw-2");
    // Now the polled id is the stored one, so it is cleared. The payload hash stays.
    record_fiscal_failure(shop.pool, "W1", "{}", "k2", "gone", "sandbox", doc, std::string("gw-2"));
    EXPECT_EQ(row().get<std::optional<std::string>>(7), std::nullopt);
    EXPECT_EQ(row().get<std::string>(6), "k2");
}

TEST_F(FiscalWritersTest, NothingIsWrittenForADocumentThatDoesNotExist) {
    // An id that no bill has. The three writers must neither throw nor leave a row, and the count
    // covers the whole table, which the fixture's own bill does not fill.
    const Uuid ghost = Uuid::v7();
    record_fiscal_failure(shop.pool, "X", "{}", "k3", "no", "development", ghost);
    record_fiscal_ack(shop.pool, ghost, "{}", "k4", "IRN", "QR", std::nullopt, "development");
    record_gateway_acceptance(shop.pool, ghost, "{}", "k5", "gw", std::nullopt, "development");
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_entry"), 0);
}

}  // namespace
}  // namespace tarvenel::test::fiscal
