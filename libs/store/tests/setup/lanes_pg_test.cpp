// Lanes: listing and opening, and the changes of one lane, with the guards that keep a lane code
// from being shared by two lanes or by a lane and bills already issued.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "setup/tills.hpp"
#include "shop.hpp"

namespace tarvenel::store::setup {
namespace {

using test::api_error;
using test::count;
using test::fresh_shop;
using test::Shop;

// The message names the code in its cleaned form, B2, though the case that expects it sends " b2".
const std::string SHARED_LANE =
    "another lane in this shop is already B2; two lanes sharing a code would share a counter and issue "
    "the same bill number twice";

class SetupLanes : public ::testing::Test {
  protected:
    // Every test gets a shop of its own: lanes, once made, are never deleted.
    void SetUp() override { shop_ = std::make_unique<Shop>(fresh_shop("AB")); }
    Shop& shop() { return *shop_; }
    db::Pool pool() { return shop_->state.pool; }

    // Opens a lane as the owner in store AB. Code and name go through as given, so tests can pass
    // untidy input.
    LaneView open(std::string code, std::string name) {
        return open_lane(shop().state.pool, shop().owner, "AB", NewLane{std::move(code), std::move(name)});
    }
    // The path code says which lane is meant; the body holds the new name, code and active flag in
    // that order, where nullopt leaves a value as it is.
    LaneView change(std::string_view path_code, LaneChange body) {
        return tills::change_lane(shop().state.pool, shop().owner, "AB", path_code, body);
    }
    // action, subject and detail of the newest audit row
    std::string last_audit() {
        // The two comparisons with $1 and $2 come out as "true true" when the row belongs to this
        // store and this owner, which is why the expected texts end that way.
        auto r = pool().query_one(
            "SELECT action || ' ' || subject || ' ' || detail::text || ' ' || (store_id = $1) || ' ' || (actor_id = "
            "$2) "
            "FROM audit_event ORDER BY id DESC LIMIT 1",
            {shop().store_id, shop().owner.user_id});
        return r.get<std::string>(0);
    }
    // Writes a bill straight into the table, so its number can take any form. The row hangs on the
    // first lane by code, whatever lane the number itself names; what the re-code tests rely on is
    // the number.
    void bill(std::string_view number) {
        auto p = pool();
        p.execute(R"(
            INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, currency,
                                       taxable_minor, tax_minor, gross_minor, payable_minor)
            SELECT $1, t.tenant_id, t.store_id, t.id, 'tax_invoice', $2, '26', now(), 'MUR', 100, 15, 115, 115
              FROM till t WHERE t.store_id = $3 ORDER BY t.code LIMIT 1)",
                  {Uuid::v7(), number, shop().store_id});
    }

  private:
    // Held by pointer because the shop is made in SetUp, after the fixture has been constructed.
    std::unique_ptr<Shop> shop_;
};

TEST_F(SetupLanes, ListsEveryLaneByCodeAndCountsTheActiveOnes) {
    // Opened out of order, so the sorted listing can't come from the order of insertion.
    open("10", "Lane 10");
    open(" a1 ", "  Express  ");
    open("02", "Lane 2");
    // A retired lane stays in the list but not in the count: four lanes, of which 01, 02 and A1
    // are active.
    change("10", LaneChange{std::nullopt, std::nullopt, false});
    EXPECT_EQ(json::write(load_lanes(shop().state.pool, std::nullopt, "AB")).dump(),
              R"({"active":3,"lanes":[{"code":"01","name":"Lane 1","active":true},)"
              R"({"code":"02","name":"Lane 2","active":true},{"code":"10","name":"Lane 10","active":false},)"
              R"({"code":"A1","name":"Express","active":true}]})");
    // Unlike a lane code, the store code is matched as typed, so small letters don't find store
    // AB.
    auto e = api_error([&] { load_lanes(shop().state.pool, std::nullopt, "ab"); });
    EXPECT_EQ(e.text(), "store 'ab' not found");
}

TEST_F(SetupLanes, OpeningALaneChecksTheCodeThenTheNameAndAuditsIt) {
    // The code is upper-cased and the blanks around the name are cut; the reply and the audit row
    // both carry the cleaned values.
    const LaneView lane = open("b7", "  Back door \t");
    EXPECT_EQ(json::write(lane).dump(), R"({"code":"B7","name":"Back door","active":true})");
    EXPECT_EQ(last_audit(), R"(till.opened B7 {"name": "Back door"} true true)");

    struct Case {
        std::string code, name;
        int status;
        std::string message;
    };
    // The first case has a bad code and an empty name, so its message shows which check runs
    // first. In the last one "b7" meets the lane opened above, because codes are compared after
    // upper-casing.
    const Case cases[] = {
        {"B 7", "", 400, "a lane code is two letters or digits, like 02"},  // the code is tested first
        {"7", "x", 400, "a lane code is two letters or digits, like 02"},
        {"B77", "x", 400, "a lane code is two letters or digits, like 02"},
        {"", "x", 400, "a lane code is two letters or digits, like 02"},
        {"A-", "x", 400, "a lane code is two letters or digits, like 02"},
        {"É1", "x", 400, "a lane code is two letters or digits, like 02"},
        {"C3", " \u00a0 ", 400, "give the lane a name"},
        {"b7", "again", 409, "lane B7 already exists"},
    };
    // Taken after B7 was opened and compared at the end, so a refused opening that still left a
    // row would be noticed.
    const auto lanes = count(pool(), "SELECT count(*) FROM till");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto e = api_error([&] { open(c.code, c.name); });
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.text(), c.message);
    }
    // Retiring a lane doesn't free its code: the row stays, and opening 01 again is refused just
    // as for an active lane.
    change("01", LaneChange{std::nullopt, std::nullopt, false});
    auto retired = api_error([&] { open("01", "Lane one again"); });
    EXPECT_EQ(retired.text(), "lane 01 already exists");
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM till"), lanes);
}

// The loser must get an ordinary 409. A database error isn't caught here, so it would come out of
// get() and fail the test.
TEST_F(SetupLanes, TwoOpeningsOfOneCodeGiveOneLane) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto attempt = [&] {
        return std::async(std::launch::async, [&] {
            start.wait();
            try {
                open("Q1", "Queue");
                return 200;
            } catch (const ApiError& e) {
                return e.status();
            }
        });
    };
    auto a = attempt();
    auto b = attempt();
    go.set_value();
    std::vector<int> statuses = {a.get(), b.get()};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
}

// Re-codes of one lane at once: one wins; for the others the lane is gone, as if it never was.
TEST_F(SetupLanes, ConcurrentReCodesOfOneLaneGiveOneLaneAndNotFoundForTheRest) {
    // Every connection of the pool open first, so that the first re-code does not finish while
    // the others still connect.
    std::vector<std::future<void>> warm;
    for (int i = 0; i < 8; ++i) {
        // The sleep keeps a connection busy while the other queries start, so they need
        // connections of their own instead of taking turns on one.
        warm.push_back(std::async(std::launch::async, [&] { pool().query("SELECT pg_sleep(0.2)"); }));
    }
    // All warm-up queries must be over before the race, or the attempts would compete with them
    // for connections.
    for (auto& w : warm) w.get();
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<int>> attempts;
    // Twenty attempts aim at twenty different codes, RA to RT, so none can fail because another
    // has taken its target. They compete only for the lane they start from.
    for (int i = 0; i < 20; ++i) {
        attempts.push_back(std::async(std::launch::async, [&, i] {
            start.wait();
            try {
                // Adding i to 'A' gives an int, which fmt would print as a number: R65 instead of
                // RA. The cast makes it a letter again. The index is captured by value because the
                // loop moves on while the thread runs.
                change("01", LaneChange{std::nullopt, fmt::format("R{}", static_cast<char>('A' + i)), std::nullopt});
                return 200;
            } catch (const ApiError& e) {
                return e.status();
            } catch (const db::DbError&) {
                // A database error is counted as 500, so it shows up in the tally instead of being
                // thrown out of get().
                return 500;
            }
        }));
    }
    go.set_value();
    std::map<int, int> statuses;
    for (auto& a : attempts) ++statuses[a.get()];
    // The map must match exactly: one 200 and nineteen 404 make up the twenty attempts, and a
    // single 409 or 500 would add a key and fail.
    EXPECT_EQ(statuses, (std::map<int, int>{{200, 1}, {404, 19}}));
}

// The audit action follows what was asked, not what changed: a new code comes first, then a given
// active flag, and anything else counts as a rename, even an empty request. A blank name is
// treated as no name.
TEST_F(SetupLanes, EachChangeRecordsTheActionTheRequestAsked) {
    struct Case {
        const char* what;
        LaneChange body;
        std::string reply;
        std::string audit;
    };
    // The cases run in this order on the same lane and build on each other: "Front desk" carries
    // over from the fourth case to the end, and reopening needs the retirement before it. The
    // re-code must stay last, since after it no lane answers to 01.
    const Case cases[] = {
        {"nothing at all",
         {},
         R"({"code":"01","name":"Lane 1","active":true})",
         R"(till.renamed 01 {"name": "Lane 1"})"},
        {"blank name",
         {"   ", std::nullopt, std::nullopt},
         R"({"code":"01","name":"Lane 1","active":true})",
         R"(till.renamed 01 {"name": "Lane 1"})"},
        {"rename",
         {" Front ", std::nullopt, std::nullopt},
         R"({"code":"01","name":"Front","active":true})",
         R"(till.renamed 01 {"name": "Front"})"},
        {"rename and retire",
         {"Front desk", std::nullopt, false},
         R"({"code":"01","name":"Front desk","active":false})",
         R"(till.retired 01 {"name": "Front desk"})"},
        {"reopen",
         {std::nullopt, std::nullopt, true},
         R"({"code":"01","name":"Front desk","active":true})",
         R"(till.reopened 01 {"name": "Front desk"})"},
        {"reopen an open lane",
         {std::nullopt, std::nullopt, true},
         R"({"code":"01","name":"Front desk","active":true})",
         R"(till.reopened 01 {"name": "Front desk"})"},
        {"the same code with a blank is no re-code",
         {std::nullopt, " 01", false},
         R"({"code":"01","name":"Front desk","active":false})",
         R"(till.retired 01 {"name": "Front desk"})"},
        {"retire and re-code in one",
         {std::nullopt, "b2", false},
         R"({"code":"B2","name":"Front desk","active":false})",
         R"(till.recoded 01 {"name": "Front desk"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json::write(change("01", c.body)).dump(), c.reply);
        // The subject is the code the lane had before the change, so the re-code to B2 is logged
        // under 01.
        EXPECT_EQ(last_audit(), c.audit + " true true");
    }
    // The path code is upper-cased but not trimmed.
    EXPECT_EQ(change("b2", LaneChange{"Renamed", std::nullopt, std::nullopt}).name, "Renamed");
    EXPECT_EQ(last_audit(), R"(till.renamed B2 {"name": "Renamed"} true true)");
    auto missing = api_error([&] { change(" B2", {}); });
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.text(), "lane ' B2' not found");
    // Calls change_lane directly because the helper always names store AB.
    auto store = api_error([&] { tills::change_lane(shop().state.pool, shop().owner, "ab", "B2", {}); });
    EXPECT_EQ(store.text(), "store 'ab' not found");
}

TEST_F(SetupLanes, ReCodingIsRefusedWhenTheCodeIsTakenOrAlreadyOnBills) {
    open("B2", "Second");
    struct Case {
        const char* what;
        std::string code;
        int status;
        std::string message;
    };
    // Re-coding has its own wording for a malformed code, different from the one given when a lane
    // is opened.
    const std::string shape = "a lane code is exactly two letters or digits, like 01 or A2";
    const Case cases[] = {
        {"empty", "", 400, shape},
        {"blank", "   ", 400, shape},
        {"three", "B22", 400, shape},
        {"accented capital and a digit", "É1", 400, shape},
        {"another lane has it", " b2", 409, SHARED_LANE},
    };
    // Lane B2 exists throughout, so " b2" collides only after trimming and upper-casing; the other
    // codes fail on their shape before that matters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = api_error([&] { change("01", LaneChange{std::nullopt, c.code, std::nullopt}); });
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.text(), c.message);
    }

    bill("AB01-26-000412");
    // The prefix of this number isn't AB, yet it belongs to this shop, so its last two characters,
    // 77, are blocked as well.
    bill("XY77-26-000001");
    // Lane 01 moves away; its old code stays blocked by the bill it issued.
    EXPECT_EQ(change("01", LaneChange{std::nullopt, "c3", std::nullopt}).code, "C3");
    // No lane has 01 any more, so it is the bill alone that causes the refusal.
    auto e = api_error([&] { change("B2", LaneChange{std::nullopt, "01", std::nullopt}); });
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.text(),
              "this shop has already issued AB01-26-000412 under lane 01; using it again would let this "
              "lane mint a number that exists");
    // Only the part before the first hyphen counts, and only its last two characters.
    EXPECT_EQ(change("B2", LaneChange{std::nullopt, "26", std::nullopt}).code, "26");
    // No lane was ever called 77 here; the bill XY77-26-000001 is enough to refuse it. The lane
    // goes by 26 in this call because the line before renamed it.
    auto seventy_seven = api_error([&] { change("26", LaneChange{std::nullopt, "77", std::nullopt}); });
    EXPECT_EQ(seventy_seven.status(), 409);

    // The sharp s upper-cases to two ASCII letters.
    EXPECT_EQ(change("C3", LaneChange{std::nullopt, "ß", std::nullopt}).code, "SS");
    EXPECT_EQ(last_audit(), R"(till.recoded C3 {"name": "Lane 1"} true true)");
}

// Both guards look at one store only. The second store belongs to the same tenant and has a lane
// 05 as well as a bill CD05-26-000001, yet lane 01 of store AB may still become 05.
TEST_F(SetupLanes, BillsOfOtherStoresDoNotBlockACode) {
    auto p = pool();
    const Uuid other = Uuid::v7();
    p.execute(
        "INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, 'CD', 'Other', 'Indian/Mauritius')",
        {other, shop().tenant_id});
    p.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, '05', 'Lane 5')",
              {Uuid::v7(), shop().tenant_id, other});
    // Selecting from till fills in the ids of the lane just made. Store CD has only that lane, so
    // exactly one bill is written.
    p.execute(R"(
        INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, currency,
                                   taxable_minor, tax_minor, gross_minor, payable_minor)
        SELECT $1, tenant_id, store_id, id, 'tax_invoice', 'CD05-26-000001', '26', now(), 'MUR', 0, 0, 0, 0
          FROM till WHERE store_id = $2)",
              {Uuid::v7(), other});
    EXPECT_EQ(change("01", LaneChange{std::nullopt, "05", std::nullopt}).code, "05");
}

// The change and its audit row don't stand or fall together: when the audit row can't be written,
// the caller still gets a normal reply and the lane keeps its new state.
TEST_F(SetupLanes, AFailedAuditWriteLeavesTheChangeInPlace) {
    auto p = pool();
    const Uuid other = Uuid::v7();
    // A copy, so the owner kept in the fixture stays valid.
    Session stranger = shop().owner;
    stranger.user_id = other;  // no such account: the audit row cannot be written
    const auto audits = count(p, "SELECT count(*) FROM audit_event");
    auto lane =
        tills::change_lane(shop().state.pool, stranger, "AB", "01", LaneChange{"Kept", std::nullopt, std::nullopt});
    EXPECT_EQ(lane.name, "Kept");
    EXPECT_EQ(open_lane(shop().state.pool, stranger, "AB", NewLane{"09", "Nine"}).code, "09");
    // An unchanged count proves that the audit writes really failed; without it the test could
    // pass with both rows written.
    EXPECT_EQ(count(p, "SELECT count(*) FROM audit_event"), audits);
    // Reads the table itself, as a reply alone would not show that the new lane was kept.
    EXPECT_EQ(count(p, "SELECT count(*) FROM till WHERE code = '09'"), 1);
}

}  // namespace
}  // namespace tarvenel::store::setup
