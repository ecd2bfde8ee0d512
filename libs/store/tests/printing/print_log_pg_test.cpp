// The print log on a real database: retention, the list's cap and filter, and the rule that a
// session reaches only its own tenant's stores and, when opened at a till, only that till.

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "printing/print_log.hpp"
#include "printing_fixture.hpp"

namespace tarvenel::store::printing {
namespace {

using test::api_error;
using test::count;

class PrintLogPg : public ::testing::Test {
  protected:
    test::printing::TwoTenants t;
    db::Pool& pool() { return t.shop.pool; }

    void back_date(const Uuid& store, int days, bool ok = true) {
        pool().execute(
            "INSERT INTO print_log (id, store_id, till_code, occurred_at, kind, ok, error) "
            "VALUES ($1, $2, '01', now() - make_interval(days => $3), 'receipt', $4, CASE WHEN $4 THEN NULL ELSE 'jam' "
            "END)",
            {Uuid::v7(), store, std::int64_t{days}, ok});
    }
};

const RecordPrint GOOD{"receipt", std::string("B-01-0001"), "10.0.0.5", true, std::nullopt};
const RecordPrint FAILED_WITHOUT_TEXT{"receipt", std::nullopt, "", false, std::string("  ")};

TEST_F(PrintLogPg, AStoresEntriesOlderThan90DaysGoWithItsNextPrint) {
    back_date(t.s1, 91);
    back_date(t.s1, 89);
    back_date(t.shop.store_id, 400);
    back_date(t.other_s1, 400);
    const PrintLogEntry entry = log_print(pool(), t.shop.owner, "S1", "02", GOOD);
    EXPECT_EQ(
        count(pool(), "SELECT count(*) FROM print_log WHERE store_id = $1 AND occurred_at < now() - interval '90 days'",
              {t.s1}),
        0);
    EXPECT_EQ(t.log_rows(t.s1), 2);  // the 89-day entry and the new one
    EXPECT_EQ(t.log_rows(t.shop.store_id), 1);
    EXPECT_EQ(t.log_rows(t.other_s1), 1);
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM print_log WHERE id = $1 AND occurred_at = $2",
                    {entry.id, entry.occurred_at}),
              1);
}

TEST_F(PrintLogPg, TheListGivesTheNewest200AndTheFailuresOnRequest) {
    // 250 entries a second apart, every fifth a failure; the newest is number 0.
    pool().execute(R"(
INSERT INTO print_log (id, store_id, till_code, occurred_at, kind, document, ok, error)
SELECT gen_random_uuid(), $1, '01', now() - make_interval(secs => i), 'receipt', 'N' || i, i % 5 <> 0,
       CASE WHEN i % 5 = 0 THEN 'jam ' || i END
  FROM generate_series(0, 249) AS i)",
                   {t.s1});
    const auto all = load_print_log(pool(), t.shop.owner, "S1", {false});
    ASSERT_EQ(all.size(), 200u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].document, "N" + std::to_string(i));

    const auto failures = load_print_log(pool(), t.shop.owner, "S1", {true});
    ASSERT_EQ(failures.size(), 50u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_FALSE(failures[i].ok);
        EXPECT_EQ(failures[i].error, "jam " + std::to_string(i * 5));
    }
    EXPECT_TRUE(load_print_log(pool(), t.shop.owner, t.shop.code, {false}).empty());
}

TEST_F(PrintLogPg, EachTenantReachesOnlyItsOwnStore) {
    log_print(pool(), t.shop.owner, "S1", "01", GOOD);
    const PrintLogEntry theirs = log_print(pool(), t.other(), "S1", "01", GOOD);
    EXPECT_EQ(t.log_rows(t.s1), 1);
    EXPECT_EQ(t.log_rows(t.other_s1), 1);
    const auto listed = load_print_log(pool(), t.other(), "S1", {false});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, theirs.id);

    // The shop's own store "AB" is unknown to the other tenant, as is a code in the wrong case.
    for (const std::string& code : {t.shop.code, std::string("s1")}) {
        const ApiError e = api_error([&] { log_print(pool(), t.other(), code, "01", FAILED_WITHOUT_TEXT); });
        EXPECT_EQ(e.status(), 404) << code;
        EXPECT_EQ(e.text(), "store '" + code + "' not found");
        EXPECT_EQ(api_error([&] { load_print_log(pool(), t.other(), code, {false}); }).status(), 404) << code;
    }
    EXPECT_EQ(t.log_rows(t.shop.store_id), 0);
}

TEST_F(PrintLogPg, ASessionOfATillWritesOnlyForThatTill) {
    const auto forbidden = api_error([&] { log_print(pool(), t.at_till("01"), "S1", "02", FAILED_WITHOUT_TEXT); });
    EXPECT_EQ(forbidden.status(), 403);
    EXPECT_EQ(forbidden.text(), "this session belongs to till 01");
    // The store is looked up first: an unknown one is still not found.
    EXPECT_EQ(api_error([&] { log_print(pool(), t.at_till("01"), "ZZ", "02", GOOD); }).status(), 404);
    // The till check comes before the rule on failed prints.
    EXPECT_EQ(api_error([&] { log_print(pool(), t.at_till("01"), "S1", " 01 ", FAILED_WITHOUT_TEXT); }).status(), 400);
    EXPECT_EQ(t.log_rows(t.s1), 0);

    EXPECT_EQ(log_print(pool(), t.at_till("01"), "S1", " 01\u00A0", GOOD).till_code, "01");
    EXPECT_EQ(log_print(pool(), t.shop.owner, "S1", "02", GOOD).till_code, "02");
    // A code no till has is logged all the same.
    EXPECT_EQ(log_print(pool(), t.shop.owner, "S1", "Q7", GOOD).till_code, "Q7");
    EXPECT_EQ(t.log_rows(t.s1), 3);
}

}  // namespace
}  // namespace tarvenel::store::printing
