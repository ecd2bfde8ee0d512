// The connection pool and transactions against a real server.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "pg_fixture.hpp"

namespace tarvenel::store::db {
namespace {

using namespace std::chrono;
using test::PgSuite;
using test::TestCluster;

class DbTest : public PgSuite {
  protected:
    static void SetUpTestSuite() {
        PgSuite::SetUpTestSuite();
        pool().query(
            "CREATE TABLE note (id INT PRIMARY KEY, body TEXT NOT NULL CONSTRAINT note_body_short CHECK "
            "(length(body) < 10))");
    }
    void SetUp() override { pool().query("TRUNCATE note"); }
    int64_t notes() { return pool().query_one("SELECT count(*) FROM note").get<int64_t>(0); }
};

TEST_F(DbTest, EveryConnectionSpeaksUtcAndUtf8) {
    auto row = pool().query_one("SELECT current_setting('TimeZone'), current_setting('client_encoding')");
    EXPECT_EQ(row.get<std::string>(0), "UTC");
    EXPECT_EQ(row.get<std::string>(1), "UTF8");
}

TEST_F(DbTest, ReadsEachColumnType) {
    auto row = pool().query_one(R"(SELECT
        'Café'::text AS t, NULL::text AS n, 9007199254740993::bigint AS big, -7::int AS small, true AS yes,
        '0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b'::uuid AS id,
        '2024-05-01 09:30:00.25+02'::timestamptz AS at, '2024-05-01 07:30:00+00'::timestamptz AS whole,
        '{"b": 1, "a": [true, null]}'::jsonb AS doc,
        ARRAY['plain', 'with space', 'quote"d', 'back\slash', 'NULL', '', '{}', 'a,b']::text[] AS words,
        '{}'::text[] AS none,
        ARRAY['0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b'::uuid, '00000000-0000-0000-0000-000000000001'] AS ids)");
    EXPECT_EQ(row.get<std::string>("t"), "Café");
    EXPECT_EQ(row.get<std::optional<std::string>>("n"), std::nullopt);
    EXPECT_EQ(row.get<int64_t>("big"), 9007199254740993);
    EXPECT_EQ(row.get<int32_t>("small"), -7);
    EXPECT_TRUE(row.get<bool>("yes"));
    EXPECT_EQ(row.get<Uuid>("id").str(), "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    auto day = sys_days{year{2024} / 5 / 1};
    EXPECT_EQ(row.get<Instant>("at"), Instant{day + hours{7} + minutes{30} + milliseconds{250}});
    EXPECT_EQ(row.get<Instant>("whole"), Instant{day + hours{7} + minutes{30}});
    EXPECT_EQ(row.get<nlohmann::json>("doc"), nlohmann::json::parse(R"({"a": [true, null], "b": 1})"));
    EXPECT_EQ(row.get<std::vector<std::string>>("words"),
              (std::vector<std::string>{"plain", "with space", "quote\"d", "back\\slash", "NULL", "", "{}", "a,b"}));
    EXPECT_TRUE(row.get<std::vector<std::string>>("none").empty());
    auto ids = row.get<std::vector<Uuid>>("ids");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1].str(), "00000000-0000-0000-0000-000000000001");
}

TEST_F(DbTest, ParametersRoundTripUnchanged) {
    std::vector<std::string> words{"a", "b c", "\"", "\\", "NULL", "", "{x,y}", "ü"};
    auto id = Uuid::v7();
    auto at = Instant{sys_days{year{1999} / 12 / 31} + hours{23} + microseconds{123456}};
    nlohmann::ordered_json doc = {{"z", 1}, {"a", "ü"}};
    auto row =
        pool().query_one("SELECT $1::text[], $2::uuid, $3::timestamptz, $4::jsonb, $5::bigint[], $6::text, $7::bool",
                         {words, id, at, doc, std::vector<int64_t>{-1, 2}, std::nullopt, false});
    EXPECT_EQ(row.get<std::vector<std::string>>(0), words);
    EXPECT_EQ(row.get<Uuid>(1), id);
    EXPECT_EQ(row.get<Instant>(2), at);
    EXPECT_EQ(row.get<nlohmann::json>(3), nlohmann::json::parse(R"({"a": "ü", "z": 1})"));
    EXPECT_EQ(row.text(4), "{-1,2}");
    EXPECT_TRUE(row.is_null(5));
    EXPECT_FALSE(row.get<bool>(6));
}

TEST_F(DbTest, RefusesWhatItCannotRead) {
    auto row = pool().query_one("SELECT NULL::int AS n, ARRAY['a', NULL] AS holes, 'x' AS word");
    EXPECT_THROW(row.get<int32_t>("n"), DbError);
    EXPECT_THROW(row.get<std::vector<std::string>>("holes"), DbError);
    EXPECT_THROW(row.get<int64_t>("word"), DbError);
    EXPECT_THROW(row.column("missing"), DbError);
    // A NUL would cut a text parameter short without a word.
    EXPECT_THROW(pool().query("SELECT $1::text", {std::string("a\0b", 3)}), DbError);
}

TEST_F(DbTest, ErrorsCarryTheirSqlstateAndConstraint) {
    pool().execute("INSERT INTO note (id, body) VALUES (1, 'one')");
    struct Case {
        const char* sql;
        const char* sqlstate;
        const char* constraint;
    } cases[] = {
        {"INSERT INTO note (id, body) VALUES (1, 'again')", "23505", "note_pkey"},
        {"INSERT INTO note (id, body) VALUES (2, 'far too long')", "23514", "note_body_short"},
        {"SELECT * FROM no_such_table", "42P01", ""},
    };
    for (const auto& c : cases) {
        try {
            pool().query(c.sql);
            ADD_FAILURE() << c.sql << " passed";
        } catch (const DbError& e) {
            EXPECT_EQ(e.sqlstate(), c.sqlstate) << c.sql;
            EXPECT_EQ(e.constraint(), c.constraint) << c.sql;
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted) {
    {
        auto tx = pool().begin();
        tx.execute("INSERT INTO note (id, body) VALUES (1, 'dropped')");
        EXPECT_EQ(tx.query_one("SELECT count(*) FROM note").get<int64_t>(0), 1);
    }
    EXPECT_EQ(notes(), 0);

    auto tx = pool().begin();
    tx.execute("INSERT INTO note (id, body) VALUES (1, 'kept')");
    auto moved = std::move(tx);
    moved.commit();
    EXPECT_EQ(notes(), 1);
    // An ended transaction, and the one it was moved from, refuse everything, savepoints too.
    for (auto* ended : {&moved, &tx}) {
        EXPECT_THROW(ended->query("SELECT 1"), DbError);
        EXPECT_THROW(ended->savepoint("sp"), DbError);
        EXPECT_THROW(ended->rollback_to("sp"), DbError);
        EXPECT_THROW(ended->release("sp"), DbError);
    }
}

TEST_F(DbTest, CommitAfterAFailedStatementKeepsNothing) {
    auto tx = pool().begin();
    tx.execute("INSERT INTO note (id, body) VALUES (5, 'five')");
    EXPECT_THROW(tx.execute("INSERT INTO note (id, body) VALUES (5, 'twice')"), DbError);
    try {
        tx.commit();
        ADD_FAILURE() << "the commit passed";
    } catch (const DbError& e) {
        EXPECT_EQ(e.sqlstate(), "25P02");
    }
    EXPECT_EQ(notes(), 0);
}

TEST_F(DbTest, SavepointLetsATransactionGoOnAfterAnExpectedFailure) {
    auto tx = pool().begin();
    tx.execute("INSERT INTO note (id, body) VALUES (1, 'one')");
    tx.savepoint("try_insert");
    EXPECT_THROW(tx.execute("INSERT INTO note (id, body) VALUES (1, 'dup')"), DbError);
    tx.rollback_to("try_insert");
    tx.execute("INSERT INTO note (id, body) VALUES (2, 'two')");
    tx.release("try_insert");
    tx.commit();
    EXPECT_EQ(notes(), 2);
    auto other = pool().begin();
    EXPECT_THROW(other.savepoint("x; DROP TABLE note"), DbError);
}

// A connection that goes back in a failed or open transaction, or broken, must never be handed
// out again as it is.
TEST_F(DbTest, ConnectionsGoBackClean) {
    auto single = Pool::open(pool().url(), {.max_connections = 1});
    {
        auto tx = single.begin();
        EXPECT_THROW(tx.execute("SELECT 1/0"), DbError);
    }
    EXPECT_EQ(single.query_one("SELECT 1").get<int32_t>(0), 1);

    // A transaction left open by the statement text itself: what follows must not land in it.
    single.query("BEGIN");
    single.execute("INSERT INTO note (id, body) VALUES (1, 'seen')");
    EXPECT_EQ(notes(), 1);

    {
        auto tx = single.begin();
        EXPECT_THROW(tx.execute("SELECT pg_terminate_backend(pg_backend_pid())"), DbError);
    }
    EXPECT_EQ(single.query_one("SELECT 2").get<int32_t>(0), 2);
    EXPECT_LE(single.size(), 1u);
}

TEST_F(DbTest, AcquireTimesOutWhenEveryConnectionIsTaken) {
    auto small = TestCluster::get().fresh_database({.max_connections = 1, .acquire_timeout = milliseconds(200)});
    auto held = small.begin();
    try {
        small.query("SELECT 1");
        ADD_FAILURE() << "the acquire passed";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "pool timed out while waiting for an open connection");
        EXPECT_EQ(e.sqlstate(), "");
    }
    held.commit();
    EXPECT_EQ(small.query_one("SELECT 3").get<int32_t>(0), 3);
}

TEST_F(DbTest, ClosedPoolRefusesAndOpeningAWrongAddressFails) {
    auto doomed = TestCluster::get().fresh_database();
    doomed.close();
    EXPECT_THROW(doomed.query("SELECT 1"), DbError);
    EXPECT_THROW(Pool::open(TestCluster::get().url("no_such_database")), DbError);
}

TEST_F(DbTest, BatchRunsSeveralStatementsAndStopsAtTheFirstError) {
    pool().batch("INSERT INTO note VALUES (1, 'a'); INSERT INTO note VALUES (2, 'b');");
    EXPECT_EQ(notes(), 2);
    auto tx = pool().begin();
    EXPECT_THROW(
        tx.batch("INSERT INTO note VALUES (3, 'c'); SELECT broken syntax here; INSERT INTO note VALUES (4, 'd')"),
        DbError);
}

}  // namespace
}  // namespace tarvenel::store::db
