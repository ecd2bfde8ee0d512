// The audit log over HTTP: what a till records through POST /v1/audit, and the manager's
// listing with its filters, counts and cursor.

#include "api_client.hpp"

namespace tarvenel::test::identity {
namespace {

// Fixture for recording events as a cashier. Members initialise in the order they are declared, so
// the user "cass" exists before the token signs in with that login; moving the token above the
// users would break the sign-in.
class AuditHttp : public ShopApiTest {
  protected:
    Uuid cashier = shop.add_user({.login = "cass", .name = "Cass", .role = "cashier"});
    Uuid supervisor = shop.add_user({.login = "sue", .name = "Sue", .role = "supervisor"});
    std::string token = sign_in(shop, "cass");

    // The body is taken by value so that the shop's own store code can be filled in. A test that
    // sets store_code itself, such as "QQ", keeps its value and reaches the store lookup with it.
    Answer record(nlohmann::json body) {
        if (!body.contains("store_code")) body["store_code"] = shop.code;
        return post("/v1/audit", body, token);
    }
    // Orders by id and not by occurred_at, relying on later events having larger ids. The sign-in
    // also leaves an event in this tenant, so the result is the recorded event only when this is
    // called right after a successful record().
    db::Row last_event() {
        return pool().query_one("SELECT * FROM audit_event WHERE tenant_id = $1 ORDER BY id DESC LIMIT 1",
                                {shop.tenant_id});
    }
};

TEST_F(AuditHttp, RecordsWhatTheTillSends) {
    const Answer a = record({{"action", "sale.discount_applied"},
                             {"till_code", "01"},
                             {"subject", "ST01-26-0001"},
                             {"actor_id", supervisor.str()},
                             {"detail", {{"line", 2}, {"pct", 10}}}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, R"({"recorded":true})");
    auto e = last_event();
    EXPECT_EQ(e.get<std::string>("action"), "sale.discount_applied");
    EXPECT_EQ(e.get<Uuid>("actor_id"), cashier);  // the signed-in user, whatever the body says
    EXPECT_EQ(e.get<Uuid>("store_id"), shop.store_id);
    // The body carried only the code "01", so a filled till_id shows that the code was resolved to
    // a till.
    EXPECT_FALSE(e.is_null("till_id"));
    EXPECT_TRUE(e.is_null("reason"));
    EXPECT_EQ(e.get<nlohmann::json>("detail"), (nlohmann::json{{"line", 2}, {"pct", 10}}));

    // The second event names a lane the store does not have and sends no detail, which covers the
    // optional parts of the body. The spaces around the reason must survive storage.
    ASSERT_EQ(record({{"action", "sale.line_voided"}, {"reason", " wrong item "}, {"till_code", "09"}}).status, 200);
    e = last_event();
    EXPECT_EQ(e.get<std::string>("reason"), " wrong item ");
    EXPECT_TRUE(e.is_null("till_id"));  // an unknown lane is no error
    // A missing detail is stored as the JSON value null, not as SQL NULL. The comparison is made
    // in the database because with SQL NULL it would yield NULL instead of true.
    EXPECT_EQ(pool()
                  .query_one("SELECT detail = 'null'::jsonb FROM audit_event WHERE id = $1", {e.get<Uuid>("id")})
                  .get<bool>(0),
              true);
}

// Each case is refused for one cause, and the event count taken before the loop must still hold
// after it, so a refusal that left a row behind would fail here even with the right status and
// message.
TEST_F(AuditHttp, RefusesAndWritesNothing) {
    struct Case {
        nlohmann::json body;
        int status;
        std::string message;
    };
    // Action names match exactly, including case and spaces: " cash.moved" is sent with a reason,
    // so only its name can be at fault. A reason of blanks counts as none. The store cases use
    // shift.closed, which needs no reason, and a trailing space in the store code is not trimmed
    // away.
    const std::vector<Case> cases = {
        {{{"action", "Cash.moved"}}, 400, "unknown audit action 'Cash.moved'"},
        {{{"action", " cash.moved"}, {"reason", "float"}}, 400, "unknown audit action ' cash.moved'"},
        {{{"action", "till.opened"}}, 400, "unknown audit action 'till.opened'"},
        {{{"action", "drawer.no_sale"}, {"reason", "   "}}, 400, "drawer.no_sale must be recorded with a reason"},
        {{{"action", "cash.moved"}}, 400, "cash.moved must be recorded with a reason"},
        {{{"action", "shift.closed"}, {"store_code", "QQ"}}, 404, "store 'QQ' not found"},
        {{{"action", "shift.closed"}, {"store_code", shop.code + " "}}, 404, "store '" + shop.code + " ' not found"},
        // A named approver must have approved this person at the till a moment ago.
        {{{"action", "sale.line_voided"}, {"reason", "x"}, {"approver_id", supervisor.str()}},
         400,
         "approver_id names no one who approved an action of yours in the last 5 minutes"},
        {{{"action", "shift.closed"}, {"approver_id", cashier.str()}},
         400,
         "approver_id names no one who approved an action of yours in the last 5 minutes"},
    };
    // Taken after the fixture has signed in, so that the sign-in's own event is already part of
    // the number.
    const int64_t before = shop.audit_count();
    for (const Case& c : cases) {
        const Answer a = record(c.body);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.message(), c.message) << c.body;
    }
    EXPECT_EQ(shop.audit_count(), before);
}

// The same body is sent before and after a real approval, so the changed answer can come only from
// the approval. The later steps then check that a recorded event cannot itself serve as the next
// approval.
TEST_F(AuditHttp, NamesAnApproverOnlyShortlyAfterTheirApproval) {
    const Uuid colleague = shop.add_user({.login = "cole", .name = "Cole", .role = "cashier"});
    const nlohmann::json voided{{"action", "sale.line_voided"}, {"reason", "x"}, {"approver_id", supervisor.str()}};
    const std::string refused = "approver_id names no one who approved an action of yours in the last 5 minutes";

    // An approval of somebody else, and one of this person six minutes ago, do not count.
    auto approval = [&](const Uuid& actor, std::string_view age) {
        // Inserted directly so that the actor and the age can be chosen. The age is text cast to
        // an interval and taken off now(), so "6 minutes" gives a row one minute outside the
        // five-minute window.
        pool().execute(
            "INSERT INTO audit_event (id, tenant_id, store_id, actor_id, approver_id, action, detail, "
            "occurred_at) VALUES ($1, $2, $3, $4, $5, 'sale.line_voided', "
            "'{\"permission\": \"void_line\"}', now() - $6::interval)",
            {Uuid::v7(), shop.tenant_id, shop.store_id, actor, supervisor, age});
    };
    // Each row fails on one point only: the first is recent but belongs to another actor, the
    // second has the right actor but is too old. Together they show that both conditions are
    // needed.
    approval(colleague, "1 minute");
    approval(cashier, "6 minutes");
    EXPECT_EQ(record(voided).message(), refused);

    // The supervisor approves on the cashier's session. This leaves an approval with the right
    // actor and a current time, which is what the two inserted rows lacked.
    const Answer elevated = post("/v1/auth/elevate",
                                 {{"store_code", shop.code},
                                  {"actor_id", cashier.str()},
                                  {"approver_identifier", "sue"},
                                  {"approver_pin", "2580"},
                                  {"permission", "void_line"},
                                  {"reason", "x"}},
                                 token);
    ASSERT_EQ(elevated.status, 200) << elevated.body;
    EXPECT_EQ(record(voided).status, 200);
    EXPECT_EQ(last_event().get<Uuid>("approver_id"), supervisor);

    // A recorded event that looked like an approval would keep the window open for good.
    const int64_t before = shop.audit_count();
    // The approval from the elevation is still fresh, so the 400 is due to the detail alone. The
    // second value names a different permission next to another key, which shows that the presence
    // of "permission" is refused whatever it holds.
    for (const nlohmann::json& detail :
         {nlohmann::json{{"permission", "void_line"}}, nlohmann::json{{"line", 2}, {"permission", "void_bill"}}}) {
        nlohmann::json forged = voided;
        forged["detail"] = detail;
        const Answer a = record(forged);
        EXPECT_EQ(a.status, 400) << detail;
        EXPECT_EQ(a.message(), "an event that names an approver cannot carry a permission in its detail") << detail;
    }
    EXPECT_EQ(shop.audit_count(), before);
    // Without an approver the event cannot pass for an approval, so the same key in the detail is
    // accepted.
    nlohmann::json unnamed = voided;
    unnamed.erase("approver_id");
    unnamed["detail"] = {{"permission", "void_line"}};
    EXPECT_EQ(record(unnamed).status, 200);
}

// ---- The listing ------------------------------------------------------------------------------

class AuditListing : public ShopApiTest {
  protected:
    // The shop's store keeps the time of Indian/Mauritius: UTC+4 all year.
    Uuid manager = shop.add_user({.login = "emile", .name = "\u00c9mile Manager", .role = "manager"});
    // Acts only as the actor of inserted events. The requests use the manager's token, since a
    // cashier may not view the listing.
    Uuid cashier = shop.add_user({.login = "cass", .name = "Cass", .role = "cashier"});
    std::string token = sign_in(shop, "emile");

    // An event at a given instant; ids made later are larger.
    Uuid event(std::string_view action, std::string_view at, std::optional<std::string> subject = std::nullopt,
               std::optional<Uuid> store = std::nullopt, std::optional<Uuid> approver = std::nullopt) {
        // The id is made at the time of the call, so the order of calls in a test sets the order
        // of ids, independently of the instant given in `at`. The paging test depends on this.
        const Uuid id = Uuid::v7();
        pool().execute(
            "INSERT INTO audit_event (id, tenant_id, store_id, actor_id, approver_id, action, subject, "
            "occurred_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            {id, shop.tenant_id, store, cashier, approver, action, subject, at});
        return id;
    }
    // Returns ordered JSON so that tests can check the order of members as sent. A bad status is
    // reported with EXPECT, because a fatal assertion cannot be used in a function that returns a
    // value; the caller then gets an empty object.
    nlohmann::ordered_json list(std::string_view query = "") {
        const Answer a = get(fmt::format("/v1/stores/{}/audit{}", shop.code, query), token);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.status == 200 ? a.json() : nlohmann::ordered_json::object();
    }
    // Ids of the events listed, without the sign-in of the fixture.
    static std::vector<std::string> ids(const nlohmann::ordered_json& page) {
        std::vector<std::string> out;
        for (const auto& row : page["rows"]) {
            if (row["action"] != "auth.signed_in") out.push_back(row["id"]);
        }
        return out;
    }
};

TEST_F(AuditListing, ARowShowsNamesAndCodesInAlphabeticalMembers) {
    // Written as INSERT from a SELECT on till because event() sets no till, reason or detail. The
    // till's id is looked up through the store.
    pool().execute(
        "INSERT INTO audit_event (id, tenant_id, store_id, till_id, actor_id, approver_id, action, reason, "
        "detail) SELECT $1, $2, $3, t.id, $4, $5, 'drawer.no_sale', 'float', '{\"aa\": 1, \"b\": 2}' "
        "FROM till t WHERE t.store_id = $3",
        {Uuid::v7(), shop.tenant_id, shop.store_id, cashier, manager});
    const auto page = list("?action=drawer.no_sale");
    ASSERT_EQ(page["rows"].size(), 1u);
    const auto& row = page["rows"][0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "actor_name", "approver_name", "detail", "id", "occurred_at",
                                              "reason", "shift_id", "subject", "till_code"}));
    EXPECT_EQ(row["actor_name"], "Cass");
    EXPECT_EQ(row["approver_name"], "\u00c9mile Manager");
    EXPECT_EQ(row["till_code"], "01");
    EXPECT_EQ(row["shift_id"], nullptr);
    EXPECT_EQ(row["subject"], nullptr);
    // jsonb sorts shorter keys first, so "b" comes before "aa" although the insert had them the
    // other way round.
    EXPECT_EQ(row["detail"].dump(), R"({"b":2,"aa":1})");  // as the database keeps it
    std::vector<std::string> page_keys;
    for (const auto& [k, v] : page.items()) page_keys.push_back(k);
    EXPECT_EQ(page_keys, (std::vector<std::string>{"rows", "counts", "has_more"}));
}

// The listing is addressed through one store but covers the tenant: events with no store and
// events of another store both appear.
TEST_F(AuditListing, ShowsEveryEventOfTheTenant) {
    const Uuid second_store = shop.add_store("CD");
    event("user.changed", "2024-05-01T10:00:00Z", "no store");
    event("shift.closed", "2024-05-01T11:00:00Z", "other store", second_store);
    // Inserted by hand because event() always names the cashier as actor. An event without an
    // actor must stay in the listing, with a null name.
    pool().execute("INSERT INTO audit_event (id, tenant_id, action, subject) VALUES ($1, $2, 'user.changed', 'repair')",
                   {Uuid::v7(), shop.tenant_id});
    const auto page = list("?q=store");
    EXPECT_EQ(page["rows"].size(), 2u);
    const auto repair = list("?q=repair");
    ASSERT_EQ(repair["rows"].size(), 1u);
    EXPECT_EQ(repair["rows"][0]["actor_name"], nullptr);

    // An unknown store code gives an empty page with status 200 here, whereas recording an event
    // for an unknown store answers 404.
    const Answer unknown = get("/v1/stores/QQQ/audit", token);
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, R"({"rows":[],"counts":{},"has_more":false})");
}

// The last row of a page can share its instant with rows of the next page; the cursor of both
// the instant and the id keeps them.
TEST_F(AuditListing, PagesThroughEventsThatShareAnInstant) {
    // `later` is inserted after `noon` but happened an hour earlier, so ids and instants run in
    // opposite directions between the groups. Sorting by id alone would fail, and the half second
    // must survive the trip through the cursor.
    std::vector<Uuid> noon, later, morning;
    for (int i = 0; i < 3; ++i) noon.push_back(event("cash.moved", "2024-05-01T12:00:00Z"));
    for (int i = 0; i < 4; ++i) later.push_back(event("drawer.no_sale", "2024-05-01T11:00:00.5Z"));
    morning.push_back(event("cash.moved", "2024-05-01T10:00:00Z"));
    // Newest first; within an instant the larger id first.
    std::vector<std::string> expected;
    for (const auto* group : {&noon, &later, &morning}) {
        for (auto it = group->rbegin(); it != group->rend(); ++it) expected.push_back(it->str());
    }

    std::vector<std::string> seen;
    std::string cursor;
    std::string first_counts;
    // Eight events in pages of three take three rounds: 3, 3 and 2. The second page ends inside
    // the group of four, which is the case the id in the cursor is for. The bound of ten stops the
    // loop if the cursor fails to advance.
    for (int pages = 0; pages < 10; ++pages) {
        // `to` leaves out the fixture's own sign-in, which happened today.
        const auto page = list("?limit=3&to=2024-05-01" + cursor);
        if (pages == 0) first_counts = page["counts"].dump();
        EXPECT_EQ(page["counts"].dump(), first_counts);  // the cursor plays no part in the counts
        for (const auto& id : ids(page)) seen.push_back(id);
        if (!page["has_more"].get<bool>()) break;
        const auto& last = page["rows"].back();
        cursor = "&before=" + last["occurred_at"].get<std::string>() + "&before_id=" + last["id"].get<std::string>();
    }
    EXPECT_EQ(seen, expected);
    // The counts cover all events matching the filters and not just the page of three: three at
    // noon and one in the morning make four cash.moved.
    EXPECT_EQ(first_counts, R"({"cash.moved":4,"drawer.no_sale":4})");

    EXPECT_EQ(get(fmt::format("/v1/stores/{}/audit?before_id={}", shop.code, expected[0]), token).message(),
              "before_id is used together with before");
}

TEST_F(AuditListing, ClampsThePageSize) {
    pool().execute(
        "INSERT INTO audit_event (id, tenant_id, store_id, action, occurred_at) "
        "SELECT gen_random_uuid(), $1, $2, 'shift.closed', '2024-01-01'::timestamptz + g * interval '1 s' "
        "FROM generate_series(1, 100) g",
        {shop.tenant_id, shop.store_id});
    // With 101 events in the tenant, an absent limit returns 100 and leaves one over, so has_more
    // is true. Limits of 0 and -5 are raised to 1, while 101 fits everything exactly and has_more
    // is false.
    struct Case {
        std::string query;
        std::size_t rows;
        bool has_more;
    };
    // 100 closed shifts and the fixture's sign-in.
    for (const Case& c : std::vector<Case>{{"?action=shift.closed", 100, false},
                                           {"", 100, true},
                                           {"?limit=0", 1, true},
                                           {"?limit=-5", 1, true},
                                           {"?limit=101", 101, false},
                                           {"?limit=1000", 101, false}}) {
        const auto page = list(c.query);
        EXPECT_EQ(page["rows"].size(), c.rows) << c.query;
        EXPECT_EQ(page["has_more"], c.has_more) << c.query;
    }
    // Brings the total to 501, one more than the largest page, so a limit of 1000 is seen to be
    // cut to 500.
    pool().execute(
        "INSERT INTO audit_event (id, tenant_id, store_id, action) "
        "SELECT gen_random_uuid(), $1, $2, 'shift.closed' FROM generate_series(1, 400) g",
        {shop.tenant_id, shop.store_id});
    EXPECT_EQ(list("?limit=1000")["rows"].size(), 500u);
}

TEST_F(AuditListing, ReadsDatesInTheStoresTimeZone) {
    event("cash.moved", "2024-04-30T19:59:59Z");                     // 23:59:59 on 30 April in Port Louis
    const Uuid start = event("cash.moved", "2024-04-30T20:00:00Z");  // midnight starting 1 May
    // The last microsecond of 1 May in the store's zone. It must be included, so `to` has to reach
    // up to the next midnight and not stop at 23:59:59.
    const Uuid end = event("cash.moved", "2024-05-01T19:59:59.999999Z");
    event("cash.moved", "2024-05-01T20:00:00Z");  // midnight starting 2 May
    const auto day = list("?from=2024-05-01&to=2024-05-01");
    EXPECT_EQ(ids(day), (std::vector<std::string>{end.str(), start.str()}));
    EXPECT_EQ(day["counts"].dump(), R"({"cash.moved":2})");
    // With no end date the fixture's sign-in of today is in range too, but ids() drops it, leaving
    // only the event at midnight of 2 May.
    EXPECT_EQ(ids(list("?from=2024-05-02")).size(), 1u);
}

TEST_F(AuditListing, SearchesFoldedTextOfSubjectReasonAndNames) {
    event("sale.line_voided", "2024-05-01T10:00:00Z", "Cr\u00e8me Br\u00fbl\u00e9e");
    event("sale.line_voided", "2024-05-01T10:00:01Z", "bread", std::nullopt, manager);
    struct Case {
        std::string q;
        std::size_t found;
    };
    // Accents and case are ignored on both sides: %C3%88 is a capital E with a grave accent and
    // still finds the subject. A query of blanks only does not filter, so both events come back.
    for (const Case& c : std::vector<Case>{{"creme+brulee", 1},
                                           {"CR%C3%88ME", 1},
                                           {"emile", 1},  // the approver's name
                                           {"cass", 2},   // the actor's
                                           {"%20%20%20", 2},
                                           {"nothing", 0}}) {
        EXPECT_EQ(ids(list("?action=sale.line_voided&q=" + c.q)).size(), c.found) << c.q;
    }
}

TEST_F(AuditListing, RefusesUnreadableQueriesAndOtherPeople) {
    // One unreadable value per query: a shift id that is no UUID, month 13, a month of one digit,
    // a cursor without a time, a limit in words and a repeated parameter. Unlike a number out of
    // range, which is clamped, a limit that is no number is refused.
    for (std::string_view q : {"?shift_id=7", "?from=2024-13-01", "?from=2024-5-1", "?before=2024-05-01", "?limit=ten",
                               "?action=a&action=b"}) {
        const Answer a = get(fmt::format("/v1/stores/{}/audit{}", shop.code, q), token);
        EXPECT_EQ(a.status, 400) << q;
        EXPECT_TRUE(a.body.starts_with("Failed to deserialize query string: ")) << q << ": " << a.body;
    }
    // The cashier's sign-in succeeds, so the 403 comes from the missing permission and not from a
    // missing session.
    const Answer cashier_view = get(fmt::format("/v1/stores/{}/audit", shop.code), sign_in(shop, "cass"));
    EXPECT_EQ(cashier_view.status, 403);
    EXPECT_EQ(cashier_view.message(), "this needs permission to view reports");
}

}  // namespace
}  // namespace tarvenel::test::identity
