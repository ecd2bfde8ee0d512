// The connection pool and transactions against a real server.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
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

// A transaction's BEGIN goes with its first statement, and its last statement may take the
// COMMIT with it: whichever of them fails, nothing half-done is kept, the transaction ends as a
// plain one would, and the one connection it ran on goes back clean.
TEST_F(DbTest, StatementsSentWithTheirBeginOrCommitEndAsAlone) {
    auto single = Pool::open(pool().url(), {.max_connections = 1});
    single.query("CREATE TABLE IF NOT EXISTS tag (tag INT CONSTRAINT tag_once UNIQUE DEFERRABLE INITIALLY DEFERRED)");
    single.query("TRUNCATE tag");
    const std::string insert = "INSERT INTO note (id, body) VALUES ($1, $2) RETURNING id";
    struct Case {
        const char* what;
        std::function<void(Transaction&)> before;  // statements before the last
        std::string last;
        Params params;
        std::string sqlstate;  // "" when it commits
        int64_t notes_after;
    };
    const Case cases[] = {
        {"alone", {}, insert, {1, "one"}, "", 1},
        {"alone, prepared already", {}, insert, {2, "two"}, "", 2},
        {"after others", [&](Transaction& tx) { tx.execute(insert, {3, "three"}); }, insert, {4, "four"}, "", 4},
        {"the last fails", [&](Transaction& tx) { tx.execute(insert, {5, "five"}); }, insert, {1, "again"}, "23505", 4},
        {"alone, and fails", {}, insert, {6, "far too long a body"}, "23514", 4},
        {"the commit fails", [&](Transaction& tx) { tx.execute("INSERT INTO tag VALUES (1)"); },
         "INSERT INTO tag VALUES (1)", {}, "23505", 4},
        {"after a failed one", [&](Transaction& tx) { EXPECT_THROW(tx.execute("SELECT 1/0"), DbError); }, insert,
         {7, "seven"}, "25P02", 4},
    };
    for (const auto& c : cases) {
        {
            auto tx = single.begin();
            if (c.before) c.before(tx);
            try {
                const Result r = tx.query_then_commit(c.last, c.params);
                EXPECT_EQ(c.sqlstate, "") << c.what;
                if (c.last == insert) {
                    EXPECT_EQ(std::to_string(r[0].get<int32_t>(0)), c.params[0].value().value_or("")) << c.what;
                }
                EXPECT_THROW(tx.query("SELECT 1"), DbError) << c.what << ": the transaction has ended";
            } catch (const DbError& e) {
                EXPECT_EQ(e.sqlstate(), c.sqlstate) << c.what << ": " << e.what();
            }
        }
        EXPECT_EQ(single.query_one("SELECT count(*) FROM note").get<int64_t>(0), c.notes_after) << c.what;
        EXPECT_EQ(single.query_one("SELECT count(*) FROM tag").get<int64_t>(0), 0) << c.what;
        EXPECT_EQ(single.query_one("SELECT 1").get<int32_t>(0), 1) << c.what;
    }
    single.query("DROP TABLE tag");

    // A transaction that ran nothing has nothing to commit; one that starts with a savepoint or an
    // isolation level starts there.
    single.begin().commit();
    {
        auto tx = single.begin();
        tx.query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        EXPECT_EQ(tx.query_one("SHOW transaction_isolation").text(0), "repeatable read");
        tx.commit();
    }
    {
        auto tx = single.begin();
        tx.savepoint("first");
        tx.execute(insert, {8, "eight"});
        tx.rollback_to("first");
        tx.commit();
    }
    EXPECT_EQ(single.query_one("SELECT count(*) FROM note WHERE id = 8").get<int64_t>(0), 0);
    EXPECT_LE(single.size(), 1u);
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

// Statements are prepared once per connection and kept by their text; a schema change must not
// leave a connection running a plan made for the old one ("cached plan must not change result
// type"). One connection, so that the second run meets the statement the first one prepared.
struct SchemaChangeCase {
    const char* name;
    // How the column is added: through this pool, or by another client that this pool hears of
    // (a restore by an outside program) or does not.
    enum class By { this_pool_statement, this_pool_batch, other_client_told, other_client_untold } by;
    bool in_transaction;
};

class PreparedAfterSchemaChange : public ::testing::TestWithParam<SchemaChangeCase> {};

TEST_P(PreparedAfterSchemaChange, TheStatementStillAnswers) {
    const auto& c = GetParam();
    auto pool = TestCluster::get().fresh_database({.max_connections = 1});
    auto other = Pool::open(pool.url(), {.max_connections = 1});
    pool.execute("CREATE TABLE shape (a INT NOT NULL)");
    pool.execute("INSERT INTO shape VALUES (1)");
    constexpr std::string_view READ = "SELECT * FROM shape";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.query(READ)[0].get<int32_t>(0), 1);

    constexpr std::string_view ADD = "ALTER TABLE shape ADD COLUMN b INT NOT NULL DEFAULT 7";
    switch (c.by) {
        case SchemaChangeCase::By::this_pool_statement:
            pool.execute(ADD);
            break;
        case SchemaChangeCase::By::this_pool_batch:
            pool.batch(ADD);
            break;
        case SchemaChangeCase::By::other_client_told:
            other.execute(ADD);
            pool.schema_changed();
            break;
        case SchemaChangeCase::By::other_client_untold:
            other.execute(ADD);
            break;
    }
    auto check = [](const Result& r) {
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].get<int32_t>(0), 1);
        EXPECT_EQ(r[0].get<int32_t>("b"), 7);
    };
    if (c.in_transaction) {
        auto tx = pool.begin();
        check(tx.query(READ));
        tx.commit();
    } else {
        check(pool.query(READ));
    }
    // And the statement is prepared again for the new schema, not run unprepared for ever.
    check(pool.query(READ));
}

INSTANTIATE_TEST_SUITE_P(
    Db, PreparedAfterSchemaChange,
    ::testing::Values(SchemaChangeCase{"AlterOnThisPool", SchemaChangeCase::By::this_pool_statement, true},
                      SchemaChangeCase{"BatchOnThisPool", SchemaChangeCase::By::this_pool_batch, true},
                      SchemaChangeCase{"OtherClientAndTheChangeAnnounced", SchemaChangeCase::By::other_client_told,
                                       true},
                      // Outside a transaction a stale plan is prepared afresh and run once more.
                      SchemaChangeCase{"OtherClientUnannouncedOutsideATransaction",
                                       SchemaChangeCase::By::other_client_untold, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbTest, PreparedStatementsKeepTheirParametersAndErrors) {
    constexpr std::string_view INSERT = "INSERT INTO note (id, body) VALUES ($1, $2)";
    pool().execute(INSERT, {1, "a"});
    pool().execute(INSERT, {2, "b"});
    try {
        pool().execute(INSERT, {1, "again"});
        ADD_FAILURE() << "the duplicate passed";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.is_unique_violation());
    }
    // A text that fails to prepare is not kept: it fails the same way every time.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(pool().query("SELECT no_such_column FROM note"), DbError);
    EXPECT_EQ(notes(), 2);
}

// Statements of one request share one connection: a second thread cannot have it until the
// request releases it or ends, and a transaction inside the request runs on it too.
TEST_F(DbTest, ARequestHoldsOneConnectionUntilItReleasesIt) {
    auto single = TestCluster::get().fresh_database({.max_connections = 1, .acquire_timeout = milliseconds(300)});
    auto elsewhere = [&] {
        return std::async(std::launch::async, [&] { return single.query_one("SELECT 5").get<int32_t>(0); }).get();
    };
    constexpr std::string_view PID = "SELECT pg_backend_pid()";
    {
        RequestConnection request(single);
        const auto pid = request.query_one(PID).get<int32_t>(0);
        EXPECT_THROW(elsewhere(), DbError);  // held between statements
        {
            auto tx = request.begin();
            EXPECT_EQ(tx.query_one(PID).get<int32_t>(0), pid);
            tx.commit();
        }
        EXPECT_THROW(elsewhere(), DbError);  // back with the request after the commit
        request.release();                   // as before a call outside the process
        EXPECT_EQ(elsewhere(), 5);
        EXPECT_EQ(request.query_one("SELECT 6").get<int32_t>(0), 6);  // taken again
        EXPECT_THROW(elsewhere(), DbError);
        {
            // Released inside a transaction, the connection stays with the transaction.
            auto tx = request.begin();
            request.release();
            EXPECT_THROW(elsewhere(), DbError);
        }
        // The pool itself holds nothing between statements.
        single.release();
        EXPECT_THROW(elsewhere(), DbError);
    }
    EXPECT_EQ(elsewhere(), 5);  // the request's end gave it back
}

TEST_F(DbTest, ARequestThatFailsMidwayGivesItsConnectionBackClean) {
    auto pair = TestCluster::get().fresh_database({.max_connections = 2, .acquire_timeout = milliseconds(300)});
    for (int i = 0; i < 50; ++i) {
        try {
            RequestConnection request(pair);
            request.query("SELECT 1");
            auto tx = request.begin();
            // A statement while the transaction holds the request's connection takes another one.
            EXPECT_NE(request.query_one("SELECT pg_backend_pid()").get<int32_t>(0),
                      tx.query_one("SELECT pg_backend_pid()").get<int32_t>(0));
            tx.query("SELECT 1 / 0");
            ADD_FAILURE() << "the division passed";
        } catch (const DbError& e) {
            EXPECT_EQ(e.sqlstate(), "22012");
        }
    }
    EXPECT_LE(pair.size(), 2u);
    auto a = pair.begin();
    auto b = pair.begin();
    EXPECT_EQ(a.query_one("SELECT current_setting('transaction_isolation')").get<std::string>(0), "read committed");
    b.commit();
    a.commit();
}

}  // namespace
}  // namespace tarvenel::store::db
