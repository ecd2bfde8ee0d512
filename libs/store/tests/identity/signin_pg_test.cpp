// Sign-in against a real database: the account lookup, the lockout clock kept on the account
// row, the session it opens and the audit events it leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "identity/session_check.hpp"
#include "identity/sign_in.hpp"
#include "shop.hpp"

namespace tarvenel::store::identity {
namespace {

using namespace std::chrono;
using test::FixedClock;
using test::Shop;

constexpr std::string_view MISMATCH = "that username and password do not match";

// The message of the ApiError the sign-in throws; empty when it succeeds.
std::string refusal(db::Pool& pool, const SignIn& request) {
    // A success gives an empty string, so a caller can test both outcomes with one comparison. The
    // kind is checked here, so each refusal in these tests must also be a bad_request; an
    // exception of another type is not caught here.
    try {
        identity::sign_in_account(pool, request);
        return "";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.kind(), ApiError::Kind::bad_request);
        return e.text();
    }
}

// Each test gets its own shop, which is why the counts below can be exact once they are limited to
// its tenant or its accounts.
class SignInTest : public ::testing::Test {
  protected:
    Shop shop = test::fresh_shop();
    db::Pool& pool() { return shop.pool; }

    // No till code is given, so sessions opened this way have a null till_code and their events a
    // null subject.
    SignIn attempt(std::string identifier, std::string secret) {
        return SignIn{shop.code, std::nullopt, std::move(identifier), std::move(secret)};
    }

    db::Row lockout(const Uuid& id) {
        return pool().query_one("SELECT failed_attempts, first_failure_at, locked_until FROM app_user WHERE id = $1",
                                {id});
    }
};

TEST_F(SignInTest, AnswersTheRoleAndOpensASessionOfSixteenHours) {
    // The clock must stand still from before the sign-in; otherwise the exact comparison with now
    // plus sixteen hours could not hold.
    FixedClock clock;
    // The names are given out of order and one is unknown: the answer is expected to drop
    // fly_a_kite and list Sell ahead of ViewReports.
    shop.add_role("custom", "Custom", {"view_reports", "sell", "fly_a_kite"});
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna", .badge = "17", .role = "custom"});

    // Here the identifier is the badge 17 and not the login, and till 01 should come back both on
    // the session row and as the event's subject.
    const SignedIn s = sign_in_account(pool(), SignIn{shop.code, "01", "17", "2580"});
    EXPECT_EQ(s.user_id, anna);
    EXPECT_EQ(s.display_name, "Anna");
    EXPECT_EQ(s.role_code, "custom");
    EXPECT_EQ(s.role_name, "Custom");
    EXPECT_EQ(s.permissions, (std::vector<std::string>{"Sell", "ViewReports"}));
    EXPECT_TRUE(s.can_sell);
    EXPECT_EQ(s.expires_at, clock.now() + hours(16));
    ASSERT_EQ(s.token.size(), 64u);
    EXPECT_EQ(s.token.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Only the digest of the token is kept.
    auto session = pool().query_one(
        "SELECT user_id, tenant_id, till_code, expires_at, revoked_at FROM session "
        "WHERE token_hash = $1",
        {identity::token_digest(s.token)});
    EXPECT_EQ(session.get<Uuid>("user_id"), anna);
    EXPECT_EQ(session.get<Uuid>("tenant_id"), shop.tenant_id);
    EXPECT_EQ(session.get<std::optional<std::string>>("till_code"), "01");
    EXPECT_EQ(session.get<Instant>("expires_at"), s.expires_at);
    EXPECT_TRUE(session.is_null("revoked_at"));

    auto event = pool().query_one(
        "SELECT store_id, actor_id, subject, detail FROM audit_event WHERE tenant_id = $1 "
        "AND action = 'auth.signed_in'",
        {shop.tenant_id});
    EXPECT_EQ(event.get<Uuid>("store_id"), shop.store_id);
    EXPECT_EQ(event.get<Uuid>("actor_id"), anna);
    EXPECT_EQ(event.get<std::optional<std::string>>("subject"), "01");
    EXPECT_EQ(event.get<nlohmann::json>("detail"), (nlohmann::json{{"role", "custom"}}));
}

TEST_F(SignInTest, AnAccountWithoutARoleSignsInWithNoPermissions) {
    shop.add_user({.login = "temp", .name = "Temp"});
    const SignedIn s = sign_in_account(pool(), attempt("temp", "2580"));
    EXPECT_EQ(s.role_code, "none");
    EXPECT_EQ(s.role_name, "None");
    EXPECT_TRUE(s.permissions.empty());
    EXPECT_FALSE(s.can_sell);
    EXPECT_TRUE(pool()
                    .query_one("SELECT till_code FROM session WHERE token_hash = $1", {identity::token_digest(s.token)})
                    .is_null(0));
    auto event = pool().query_one("SELECT subject, detail FROM audit_event WHERE tenant_id = $1", {shop.tenant_id});
    EXPECT_TRUE(event.is_null("subject"));
    EXPECT_EQ(event.get<nlohmann::json>("detail"), (nlohmann::json{{"role", "none"}}));
}

// The session's touch commits without waiting for the disk, and only the touch: the request's
// statements after it share its connection, and a bill among them must still commit durably.
TEST_F(SignInTest, TheTouchLeavesTheConnectionsCommitsDurable) {
    shop.add_user({.login = "anna", .name = "Anna"});
    const SignedIn s = sign_in_account(pool(), attempt("anna", "2580"));
    // One held connection for the whole test: the setting lives on the database session, so SET,
    // the touch and SHOW must meet on the same one.
    db::RequestConnection request(pool());
    request.execute("SET synchronous_commit = on");
    // Aged by an hour, because the sign-in has only just opened the session; without this the
    // one-minute check below could pass even if the lookup touched nothing.
    request.execute("UPDATE session SET last_seen_at = now() - interval '1 hour' WHERE token_hash = $1",
                    {token_digest(s.token)});

    // The lookup and the touch are one statement: the row comes back and last_seen_at moves.
    const auto touched = request.query_opt(FIND_LIVE_SESSION, {token_digest(s.token)});
    ASSERT_TRUE(touched.has_value());
    EXPECT_EQ(touched->get<Uuid>("user_id"), s.user_id);
    EXPECT_EQ(request.query_one("SHOW synchronous_commit").get<std::string>(0), "on");
    EXPECT_TRUE(request
                    .query_one("SELECT last_seen_at > now() - interval '1 minute' FROM session WHERE token_hash = $1",
                               {token_digest(s.token)})
                    .get<bool>(0));
    // An unknown token finds no row, and the setting must be back at on after that path as well.
    EXPECT_FALSE(request.query_opt(FIND_LIVE_SESSION, {token_digest("not a token")}).has_value());
    EXPECT_EQ(request.query_one("SHOW synchronous_commit").get<std::string>(0), "on");
}

TEST_F(SignInTest, LoginsMatchInAnyCaseAndBadgeNumbersExactly) {
    shop.add_user({.login = "anna", .name = "Anna", .badge = "123", .role = "cashier"});
    shop.add_user({.login = "ben", .name = "Ben", .badge = "AB7", .role = "cashier"});
    struct Case {
        std::string identifier;
        bool signs_in;
    };
    // 0123 shows that a badge is compared as text and not as a number, 123 with a trailing space
    // that nothing is trimmed, and ab7 that a badge, unlike a login, keeps its case.
    for (const Case& c : std::vector<Case>{{"anna", true},
                                           {"ANNA", true},
                                           {"Anna", true},
                                           {"123", true},
                                           {"0123", false},
                                           {"123 ", false},
                                           {"AB7", true},
                                           {"ab7", false},
                                           {"BEN", true}}) {
        EXPECT_EQ(refusal(pool(), attempt(c.identifier, "2580")), c.signs_in ? "" : MISMATCH) << c.identifier;
    }
}

// Every way of naming nobody gets the same answer, and leaves no trace.
TEST_F(SignInTest, NobodyFoundWritesNothing) {
    shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    shop.add_user({.login = "gone", .name = "Gone", .role = "cashier", .active = false});
    std::string lower_code = shop.code;
    for (auto& ch : lower_code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    struct Case {
        std::string store_code;
        std::string identifier;
    };
    // Four ways to name nobody: no such login, an inactive account, an unknown store code, and the
    // right code in lower case, since store codes must match exactly. The secret is right for both
    // accounts, so only the lookup can refuse.
    for (const Case& c :
         std::vector<Case>{{shop.code, "nobody"}, {shop.code, "gone"}, {"QQQ", "anna"}, {lower_code, "anna"}}) {
        EXPECT_EQ(refusal(pool(), identity::SignIn{c.store_code, std::nullopt, c.identifier, "2580"}), MISMATCH)
            << c.store_code << " " << c.identifier;
    }
    EXPECT_EQ(shop.audit_count(), 0);
    EXPECT_EQ(pool().query_one("SELECT count(*) FROM session WHERE tenant_id = $1", {shop.tenant_id}).get<int64_t>(0),
              0);
    // The sum runs over all the tenant's accounts, so a failure charged to anna or gone would
    // show.
    EXPECT_EQ(pool()
                  .query_one("SELECT sum(failed_attempts) FROM app_user WHERE tenant_id = $1", {shop.tenant_id})
                  .get<int64_t>(0),
              0);
}

// Without a usable stored hash nobody gets in, and the attempt still counts.
TEST_F(SignInTest, AnAccountWithoutAReadableSecretNeverPasses) {
    const Uuid none = shop.add_user({.login = "none", .name = "None Set", .secret = std::nullopt});
    const Uuid junk = shop.add_user({.login = "junk", .name = "Junk"});
    pool().execute("UPDATE app_user SET pin_hash = 'not a phc string' WHERE id = $1", {junk});
    for (const auto& [login, id] : {std::pair{"none", none}, std::pair{"junk", junk}}) {
        EXPECT_EQ(refusal(pool(), attempt(login, "2580")), MISMATCH);
        // The second guess is the stored text itself, so a check that fell back to comparing plain
        // strings would let junk in.
        EXPECT_EQ(refusal(pool(), attempt(login, "not a phc string")), MISMATCH);
        EXPECT_EQ(lockout(id).get<int32_t>("failed_attempts"), 2);
    }
    EXPECT_EQ(shop.audit_count("auth.failed"), 4);
}

TEST_F(SignInTest, TheFifthFailureLocksForFifteenMinutesFromIt) {
    FixedClock clock;
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    const Instant first = clock.now();
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(refusal(pool(), attempt("anna", "1357")), MISMATCH) << n;
        auto state = lockout(anna);
        EXPECT_EQ(state.get<int32_t>("failed_attempts"), n);
        // The start of the run stays at the first failure and does not move with later ones.
        EXPECT_EQ(state.get<Instant>("first_failure_at"), first);
        if (n < 5) {
            EXPECT_TRUE(state.is_null("locked_until"));
            clock.advance(minutes(3) + seconds(44));  // the fifth comes 14:56 after the first
        } else {
            // The lock counts from the fifth failure, so it ends 14:56 + 15:00 = 29:56 after the
            // first.
            EXPECT_EQ(state.get<Instant>("locked_until"), clock.now() + minutes(15));
        }
    }
    auto events = pool().query(
        "SELECT action, subject, detail FROM audit_event WHERE tenant_id = $1 "
        "ORDER BY occurred_at, id",
        {shop.tenant_id});
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // The failure that locks writes auth.locked_out in place of auth.failed, not beside it;
        // five attempts leave five events.
        EXPECT_EQ(events[i].get<std::string>("action"), i < 4 ? "auth.failed" : "auth.locked_out");
        EXPECT_EQ(events[i].get<std::string>("subject"), "anna");
        EXPECT_EQ(events[i].get<nlohmann::json>("detail"), (nlohmann::json{{"failures", i + 1}}));
    }

    // While locked even the right secret is not checked, and nothing is counted or written.
    const std::string locked = "Anna is locked after repeated failed attempts — a supervisor must unlock it";
    // A microsecond is the finest step a PostgreSQL timestamp keeps, so this is the last moment
    // the lock can still hold.
    clock.advance(minutes(15) - microseconds(1));
    EXPECT_EQ(refusal(pool(), attempt("anna", "2580")), locked);
    EXPECT_EQ(lockout(anna).get<int32_t>("failed_attempts"), 5);
    EXPECT_EQ(shop.audit_count(), 5);

    // At locked_until itself the account is open again, and a success clears the state.
    clock.advance(microseconds(1));
    EXPECT_EQ(refusal(pool(), attempt("anna", "2580")), "");
    auto state = lockout(anna);
    EXPECT_EQ(state.get<int32_t>("failed_attempts"), 0);
    EXPECT_TRUE(state.is_null("first_failure_at"));
    EXPECT_TRUE(state.is_null("locked_until"));
}

TEST_F(SignInTest, ASuccessStartsTheNextRunAtOne) {
    FixedClock clock;
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    for (int n = 0; n < 3; ++n) refusal(pool(), attempt("anna", "1357"));
    EXPECT_EQ(lockout(anna).get<int32_t>("failed_attempts"), 3);
    EXPECT_EQ(refusal(pool(), attempt("anna", "2580")), "");
    // Moving the clock sets the new run's start apart from the old one's; without it a
    // first_failure_at that was never cleared would look right.
    clock.advance(minutes(1));
    EXPECT_EQ(refusal(pool(), attempt("anna", "1357")), MISMATCH);
    auto state = lockout(anna);
    EXPECT_EQ(state.get<int32_t>("failed_attempts"), 1);
    EXPECT_EQ(state.get<Instant>("first_failure_at"), clock.now());
}

// Guesses sent together are counted one after the other: the account locks at the fifth and the
// rest meet the lock.
TEST_F(SignInTest, ParallelWrongSecretsLockTheAccount) {
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna", .role = "cashier"});
    constexpr int GUESSES = 8;
    std::vector<std::string> answers(GUESSES);
    std::vector<std::thread> threads;
    for (int i = 0; i < GUESSES; ++i) {
        threads.emplace_back([&, i] {
            // Each thread works through its own Pool object; answers has its full size already, so
            // a thread writes only its own slot and needs no lock.
            db::Pool p = pool();
            // Gives 9700 to 9707, none of them the right 2580.
            answers[i] = refusal(p, attempt("anna", fmt::format("97{:02}", i)));
        });
    }
    for (auto& t : threads) t.join();

    // The guess that sets the lock is itself answered as a mismatch, so 5 of the 8 get this text
    // and the other 3 the lock message. Which thread gets which is left open, so only the numbers
    // are compared.
    const auto mismatches = std::count(answers.begin(), answers.end(), std::string(MISMATCH));
    EXPECT_EQ(mismatches, 5);
    EXPECT_EQ(std::count(answers.begin(), answers.end(),
                         "Anna is locked after repeated failed attempts — a supervisor must unlock it"),
              GUESSES - 5);
    auto state = lockout(anna);
    EXPECT_EQ(state.get<int32_t>("failed_attempts"), 5);
    // The clock is not fixed in this test, so just the presence of the lock is checked, not its
    // end.
    EXPECT_FALSE(state.is_null("locked_until"));
    // 4 + 1 gives the five counted failures; the three turned away by the lock write nothing.
    EXPECT_EQ(shop.audit_count("auth.failed"), 4);
    EXPECT_EQ(shop.audit_count("auth.locked_out"), 1);
}

// Rows written before identifiers were kept apart can still let one identifier name two
// accounts; the lookup then settles on the same account every time.
TEST_F(SignInTest, AnIdentifierOfTwoAccountsFindsTheSameOneEveryTime) {
    const Uuid by_badge = shop.add_user({.login = "zed", .name = "Zed", .badge = "KIM", .role = "cashier"});
    const Uuid older = shop.add_user({.login = "Kim", .name = "Kim Older", .role = "cashier"});
    const Uuid newer = shop.add_user({.login = "kim", .name = "Kim Newer", .role = "cashier"});
    struct Case {
        std::string identifier;
        Uuid expected;
    };
    // KIM is the exact badge and no login's exact spelling, so Zed is found. kim and Kim each go
    // to the login spelled just so. kIM matches no spelling exactly, and falls to the login added
    // first.
    for (const Case& c : std::vector<Case>{{"KIM", by_badge}, {"kim", newer}, {"Kim", older}, {"kIM", older}}) {
        // Repeated because a query with no fixed order may return the right row once by chance.
        for (int i = 0; i < 3; ++i) {
            auto found = identity::find_signin_user(pool(), std::nullopt, shop.code, c.identifier);
            ASSERT_TRUE(found) << c.identifier;
            EXPECT_EQ(found->id, c.expected) << c.identifier;
        }
    }
}

}  // namespace
}  // namespace tarvenel::store::identity
