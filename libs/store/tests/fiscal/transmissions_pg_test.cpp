// The transmission log: one row per submission written off the request's path, the newest 200
// kept per store, and a log that can fail without touching the submission.

#include <gtest/gtest.h>

#include "fiscal/fiscalise.hpp"
#include "fiscal/transmissions.hpp"
#include "fiscal_fixture.hpp"

namespace tarvenel::test::fiscal {
namespace {

using store::fiscal::log_transmission;
using store::fiscal::TransmissionContext;

class TransmissionLogTest : public ::testing::Test {
  protected:
    QuickGateway quick;
    Shop shop = fresh_shop();
    Uuid item = add_taxed_item(shop, {{"2025-01-01"}});

    // Every context names document B1, which the list test reads back. The log tests that use it
    // insert no such bill, so a log row does not need one.
    TransmissionContext context(const Uuid& store) { return {{"B1"}, "development", std::nullopt, shop.pool, store}; }
    // The URL serves as the mark by which a test finds its row again. The key header is already
    // redacted here, so these tests show that it is stored as given, not that the log redacts it.
    static mra::GatewayExchange exchange(std::string url, std::string body = "{}") {
        mra::GatewayExchange e;
        e.method = "POST";
        e.url = std::move(url);
        e.request_headers = {{"x-api-key", "<redacted>"}, {"content-type", "application/json"}};
        e.request_body = std::move(body);
        e.status = 200;
        e.response_body = R"({"invoiceIds":["gw-1"]})";
        e.duration_ms = 12;
        return e;
    }
    int64_t rows(const Uuid& store) {
        return count(shop.pool, "SELECT count(*) FROM fiscal_transmission WHERE store_id = $1", {store});
    }
};

TEST_F(TransmissionLogTest, TheNewestTwoHundredAreKeptPerStore) {
    const Uuid other = shop.add_store("CD");
    // The other store's three rows are written first and are thus the oldest of all. A limit
    // counted over all stores would drop them before any row of the main store.
    for (int i = 0; i < 3; ++i) log_transmission(context(other), exchange("other-" + std::to_string(i)));
    // One more than is kept: 201 rows go in, 200 stay, and the zero-padded "001" is the one that
    // has to go.
    for (int i = 1; i <= 201; ++i) {
        log_transmission(context(shop.store_id), exchange(fmt::format("http://gw/{:03}", i)));
    }
    // No waiting is needed, because log_transmission called directly has written its row by the
    // time it returns. The tests that go through fiscalise_document have to poll.
    EXPECT_EQ(rows(shop.store_id), 200);
    EXPECT_EQ(rows(other), 3);
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM fiscal_transmission WHERE url = 'http://gw/001'"), 0)
        << "the oldest goes";
}

TEST_F(TransmissionLogTest, TheListCountsTheInvoicesOfEachBody) {
    log_transmission(context(shop.store_id), exchange("u1", "not json"));
    log_transmission(context(shop.store_id), exchange("u2", R"({"invoiceIdentifier":"B1"})"));
    log_transmission(context(shop.store_id), exchange("u3", "[{},{},{},{},{},{},{},{},{},{}]"));
    log_transmission(context(shop.store_id), exchange("u4", R"("text")"));
    auto list = store::fiscal::load_fiscal_transmissions(shop.pool, std::nullopt, shop.code);
    ASSERT_EQ(list.size(), 4u);
    std::map<std::string, int64_t> counted;
    for (const auto& row : list) counted[row.url] = row.invoices_in_body;
    // An array counts its elements, even empty ones, and a single object counts as one invoice. A
    // body that is not JSON, or is JSON but only a string, counts as zero and does not make the
    // list fail.
    EXPECT_EQ(counted, (std::map<std::string, int64_t>{{"u1", 0}, {"u2", 1}, {"u3", 10}, {"u4", 0}}));
    EXPECT_EQ(list[0].url, "u4") << "newest first";
    EXPECT_EQ(list[0].request_headers[0]["value"], "<redacted>");
    EXPECT_EQ(list[0].documents, std::vector<std::string>{"B1"});
    EXPECT_FALSE(list[0].test_case.has_value());
    shop.add_store("EF");
    // A known store with no transmissions gives an empty list, and the rows of the first store do
    // not leak into it.
    EXPECT_TRUE(store::fiscal::load_fiscal_transmissions(shop.pool, std::nullopt, "EF").empty());
}

TEST_F(TransmissionLogTest, AnUnreachableGatewayIsLoggedWithoutAStatus) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // without a gateway to answer.
    configure(shop, "http://127.0.0.1:1", "development", "some-key");
    insert_bill(shop, {.number = "B1", .item = item});
    auto result = store::fiscal::fiscalise_document(shop.state.pool, shop.state, std::nullopt, "B1");
    EXPECT_EQ(result.state, "pending");
    // The row is written off the request's path and may come after the result, so the test waits
    // for it before reading.
    ASSERT_TRUE(eventually([&] { return rows(shop.store_id) == 1; }));
    auto row = shop.pool.query_one(
        "SELECT status, response_headers::text, response_body, documents, environment FROM fiscal_transmission");
    // With no answer there is no status, so the column is null and not zero. The headers are an
    // empty list, and the response body holds the transport error instead.
    EXPECT_TRUE(row.is_null(0));
    EXPECT_EQ(row.get<std::string>(1), "[]");
    EXPECT_TRUE(row.get<std::string>(2).starts_with("fiscal gateway unreachable: ")) << row.get<std::string>(2);
    EXPECT_EQ(row.get<std::vector<std::string>>(3), std::vector<std::string>{"B1"});
    EXPECT_EQ(row.get<std::string>(4), "development");
}

TEST_F(TransmissionLogTest, ARefusedLogLeavesTheSubmissionAlone) {
    FakeGateway gateway;
    configure(shop, gateway.base_url(), "development", gateway.api_key());
    insert_bill(shop, {.number = "B2", .item = item});
    // The trigger makes every insert into the log fail inside the database, while the other tables
    // keep working. This puts the failure in the log write alone.
    shop.pool.batch(R"sql(
        CREATE FUNCTION refuse_log() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN RAISE EXCEPTION 'the log is full'; END $$;
        CREATE TRIGGER refuse_log BEFORE INSERT ON fiscal_transmission
            FOR EACH ROW EXECUTE FUNCTION refuse_log();)sql");
    // Set up before the submission, since the failed write is reported from outside the request's
    // path and could come at any moment after it.
    LogCapture logs(store::fiscal::LOG_TARGET);
    auto result = store::fiscal::fiscalise_document(shop.state.pool, shop.state, std::nullopt, "B2");
    EXPECT_EQ(result.state, "acked");
    // The wait has to come before the count below. Zero rows would also be true while the log
    // write had not yet been tried.
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : logs.lines()) {
            if (line.find("the transmission could not be logged: ") != std::string::npos) return true;
        }
        return false;
    }));
    EXPECT_EQ(rows(shop.store_id), 0);
}

}  // namespace
}  // namespace tarvenel::test::fiscal
