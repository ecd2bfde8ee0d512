// The migration runner, with the real catalogue and with small catalogues of its own.

#include <gtest/gtest.h>

#include "db/migrate.hpp"
#include "pg_fixture.hpp"

namespace tarvenel::store::db {
namespace {

using db::Pool;
using test::TestCluster;

// The names come back in the database's sort order and not in the order they were applied, so
// comparing them with a catalogue works only when that catalogue is itself sorted by name.
std::vector<std::string> recorded(Pool& pool) {
    std::vector<std::string> names;
    for (const auto& row : pool.query("SELECT name FROM schema_migration ORDER BY name")) {
        names.push_back(row.get<std::string>(0));
    }
    return names;
}

// to_regclass answers NULL for an unknown name, where a ::regclass cast would raise an error, so
// an absent table simply reads as false.
bool table_exists(Pool& pool, const char* name) {
    return pool.query_one("SELECT to_regclass($1) IS NOT NULL", {name}).get<bool>(0);
}

TEST(Migrate, FreshDatabaseReceivesTheWholeCatalogueInOrderAndThenNothing) {
    auto pool = Pool::open(TestCluster::get().url(TestCluster::get().create_database(false)));
    std::vector<std::string> catalogue;
    for (const auto& m : db::migrations()) catalogue.emplace_back(m.name);
    ASSERT_FALSE(catalogue.empty());
    ASSERT_TRUE(std::is_sorted(catalogue.begin(), catalogue.end()));

    EXPECT_EQ(migrate(pool), catalogue);
    EXPECT_EQ(recorded(pool), catalogue);
    EXPECT_EQ(migrate(pool), std::vector<std::string>{});
}

class SmallCatalogue : public ::testing::Test {
  protected:
    Pool pool = Pool::open(TestCluster::get().url(TestCluster::get().create_database(false)));
};

TEST_F(SmallCatalogue, AFailingScriptLeavesNeitherItsChangesNorItsNameAndStopsTheRun) {
    // The second script fails in its second statement, after its CREATE TABLE has gone through.
    // The missing second_table further down therefore shows that the whole script was rolled back,
    // not just the statement that failed.
    const std::vector<db::Migration> broken = {
        {"0001_first", "CREATE TABLE first_table (id INT); -- a comment\nINSERT INTO first_table VALUES (1);"},
        {"0002_second", "CREATE TABLE second_table (id INT);\nSELECT no_such_function();"},
        {"0003_third", "CREATE TABLE third_table (id INT);"},
    };
    try {
        migrate(pool, broken);
        ADD_FAILURE() << "the broken catalogue was applied";
    } catch (const db::DbError& e) {
        // 42883 is PostgreSQL's undefined_function, so the run stopped at the call in the second
        // script and not for some other reason.
        EXPECT_EQ(e.sqlstate(), "42883");
    }
    EXPECT_EQ(recorded(pool), std::vector<std::string>{"0001_first"});
    EXPECT_TRUE(table_exists(pool, "first_table"));
    EXPECT_FALSE(table_exists(pool, "second_table"));
    EXPECT_FALSE(table_exists(pool, "third_table"));

    // Once the cause is removed the next run picks up where the last one stopped.
    auto mended = broken;
    mended[1].sql = "CREATE TABLE second_table (id INT);";
    EXPECT_EQ(migrate(pool, mended), (std::vector<std::string>{"0002_second", "0003_third"}));
    EXPECT_EQ(pool.query_one("SELECT count(*) FROM first_table").get<int64_t>(0), 1);
}

TEST_F(SmallCatalogue, NamesAreComparedExactlyAndUnknownRecordsAreIgnored) {
    // The table is made by hand before the run, so migrate has to accept one that already exists
    // and already holds rows.
    pool.query("CREATE TABLE schema_migration (name TEXT PRIMARY KEY, applied_at TIMESTAMPTZ NOT NULL DEFAULT now())");
    pool.query("INSERT INTO schema_migration (name) VALUES ('0000_from_elsewhere'), ('0001_FIRST')");
    const std::vector<db::Migration> catalogue = {{"0001_first", "CREATE TABLE one (id INT);"}};
    EXPECT_EQ(migrate(pool, catalogue), std::vector<std::string>{"0001_first"});
    // Listing 0001_FIRST before 0001_first needs a collation that sorts capitals first, as C does.
    EXPECT_EQ(recorded(pool), (std::vector<std::string>{"0000_from_elsewhere", "0001_FIRST", "0001_first"}));
}

}  // namespace
}  // namespace tarvenel::store::db
