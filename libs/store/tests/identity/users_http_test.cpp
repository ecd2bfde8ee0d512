// Staff accounts over HTTP: creating, changing, resetting and unlocking them, the guard that
// keeps someone able to manage staff, and the listings of accounts and roles.

#include "api_client.hpp"

namespace tarvenel::test::identity {
namespace {

// Compared whole with the message of a refused change, so the tests pin its exact wording and not
// just the status 400.
constexpr std::string_view GUARD = "at least one active account that can manage staff must remain";

// A fixture object is built anew for each test, so each starts with an owner signed in as marie
// and a cashier, anna. The members are initialised in the order written, after the base class has
// made the shop they read. The request helpers send the owner's token; a test that needs another
// account's rights calls get or put with a token of its own.
class UsersHttp : public ShopApiTest {
  protected:
    Uuid owner = shop.owner.user_id;  // the set-up's owner, Marie Laval
    // Takes two identifiers, the login anna and the badge 55, which the collision cases below run
    // into from both sides: as a username and as a badge number.
    Uuid anna = shop.add_user({.login = "anna", .name = "Anna", .badge = "55", .role = "cashier"});
    std::string token = sign_in(shop, "marie", "sunrise2024");

    std::string users_path() const { return fmt::format("/v1/stores/{}/users", shop.code); }
    Answer create(const nlohmann::json& body) { return post(users_path(), body, token); }
    // Takes a Uuid, so a test that needs an id as plain text, a malformed one for instance, calls
    // put itself.
    Answer update(const Uuid& id, const nlohmann::json& body) { return put("/v1/users/" + id.str(), body, token); }
    // Counts the accounts of this tenant, active or not, so a comparison before and after a
    // refused creation shows whether a row was left behind.
    int64_t accounts() {
        return pool().query_one("SELECT count(*) FROM app_user WHERE tenant_id = $1", {shop.tenant_id}).get<int64_t>(0);
    }
    // Reads the newest 'user.changed' event, the highest id, and checks its actor and its missing
    // store on each call. Those two are left out of the result, so callers compare subject and
    // detail as whole objects: a key too many in the detail fails as well as a missing one.
    nlohmann::json last_user_audit() {
        auto row = pool().query_one(
            "SELECT actor_id, subject, detail, store_id IS NULL AS no_store FROM audit_event "
            "WHERE tenant_id = $1 AND action = 'user.changed' ORDER BY id DESC LIMIT 1",
            {shop.tenant_id});
        EXPECT_EQ(row.get<Uuid>("actor_id"), owner);  // the signed-in user, whatever the body says
        EXPECT_TRUE(row.get<bool>("no_store"));
        return {{"subject", row.get<std::string>("subject")}, {"detail", row.get<nlohmann::json>("detail")}};
    }
};

// The username is blank, so the badge makes the login: " AB12 " is trimmed to the badge AB12 and
// lowered to the login ab12. The actor_id sent is anna's, yet last_user_audit() expects the owner.
TEST_F(UsersHttp, CreatesAnAccountWithABadgeAsItsLogin) {
    const Answer a = create({{"display_name", "  Bea  "},
                             {"employee_code", " AB12 "},
                             {"username", "   "},
                             {"role_code", "supervisor"},
                             {"pin", "4826"},
                             {"actor_id", anna.str()}});
    ASSERT_EQ(a.status, 200) << a.body;
    const auto view = a.json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : view.items()) keys.push_back(k);
    // Compares the keys as a sequence. They are not in alphabetical order, so the check also pins
    // the order in which the answer writes them.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "login", "display_name", "employee_code", "role_code", "role_name",
                                              "active", "locked", "pin_set_at", "manages_users"}));
    EXPECT_EQ(view["login"], "ab12");
    EXPECT_EQ(view["display_name"], "Bea");
    EXPECT_EQ(view["employee_code"], "AB12");
    EXPECT_EQ(view["role_name"], "Supervisor");
    EXPECT_EQ(view["active"], true);
    EXPECT_EQ(view["locked"], false);
    EXPECT_TRUE(view["pin_set_at"].is_string());
    EXPECT_EQ(view["manages_users"], false);
    // The event records the login worked out from the badge, not the blank username that was sent.
    // Since the whole detail is compared, a PIN written into it would fail here.
    EXPECT_EQ(
        last_user_audit(),
        (nlohmann::json{
            {"subject", "Bea"},
            {"detail", {{"created", true}, {"role", "supervisor"}, {"username", "ab12"}, {"employee_code", "AB12"}}}}));

    // The new account signs in with its badge or its login, and its secret.
    EXPECT_FALSE(sign_in(shop, "AB12", "4826").empty());
    EXPECT_FALSE(sign_in(shop, "ab12", "4826").empty());

    // The mirror case: a username and a blank badge. The username is trimmed and lowered to
    // carl.b, and the blank badge is stored as null, not as an empty text. The secret comes under
    // the key password here and under pin above.
    const Answer named = create({{"display_name", "Carl"},
                                 {"username", " CARL.B "},
                                 {"employee_code", "   "},
                                 {"role_code", "owner"},
                                 {"password", "long enough"}});
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(named.json()["login"], "carl.b");
    EXPECT_EQ(named.json()["employee_code"], nullptr);
    EXPECT_EQ(named.json()["manages_users"], true);
    EXPECT_EQ(last_user_audit()["detail"]["employee_code"], nullptr);
}

// Many cases carry two faults, and the message tells which check ran first. Moving a check in the
// service shows up here as another message or status.
TEST_F(UsersHttp, RefusesACreationInTheOrderOfItsChecks) {
    struct Case {
        nlohmann::json body;
        int status;
        std::string message;
    };
    // A body that would be accepted, so what a case changes in it is the sole cause of the
    // refusal.
    const nlohmann::json ok{{"display_name", "Dee"}, {"username", "dee"}, {"role_code", "cashier"}, {"secret", "4826"}};
    // Copies the valid body and applies the changes. A null value removes the key, so {"username",
    // nullptr} sends a body with no username at all, not one with a null.
    auto with = [&](std::initializer_list<std::pair<const char*, nlohmann::json>> changes) {
        nlohmann::json b = ok;
        for (const auto& [k, v] : changes) {
            if (v.is_null()) {
                b.erase(k);
            } else {
                b[k] = v;
            }
        }
        return b;
    };
    // The order shown is name, badge, username, secret, role, then whether the identifiers are
    // taken. For example, the secret 12 with the role chef answers 400 for the PIN, while chef
    // with the taken username anna answers 404 for the role. When both identifiers are taken, as
    // with ANNA and 55, the username is the one named.
    const std::vector<Case> cases = {
        {with({{"display_name", " \t"}, {"secret", "12"}}), 400, "a name is required"},
        {with({{"employee_code", "A-1"}, {"secret", "12"}}), 400, "a badge number is letters and digits only"},
        {with({{"employee_code", "\u00c91"}}), 400, "a badge number is letters and digits only"},
        // Longer ones than the login index can hold never reach the insert.
        {with({{"employee_code", std::string(2700, 'B')}}), 400, "a badge number is at most 64 characters"},
        {with({{"employee_code", std::string(65, '7')}, {"username", nullptr}}), 400,
         "a badge number is at most 64 characters"},
        {with({{"username", "d"}, {"secret", "12"}}), 400, "a username is 2 to 40 characters"},
        {with({{"username", "dee dee"}}), 400, "a username is letters, digits and . _ - @ only"},
        {with({{"username", nullptr}, {"secret", "12"}}), 400, "a username or a badge number is required"},
        {with({{"username", "  "}}), 400, "a username or a badge number is required"},
        {with({{"secret", "12"}, {"role_code", "chef"}}), 400, "a PIN must be at least 4 digits"},
        {with({{"secret", "1111"}}), 400, "that PIN is too easy to guess — avoid repeated or sequential digits"},
        {with({{"secret", "long enough "}}), 400, "a password cannot begin or end with a space"},
        {with({{"role_code", "chef"}, {"username", "anna"}}), 404, "role 'chef' not found"},
        {with({{"role_code", "Cashier"}}), 404, "role 'Cashier' not found"},
        {with({{"username", "ANNA"}, {"employee_code", "55"}}), 400, "username anna is already in use"},
        {with({{"username", "55"}}), 400, "username 55 is already in use"},
        {with({{"employee_code", "55"}}), 400, "badge number 55 is already in use"},
        {with({{"employee_code", "Anna"}}), 400, "badge number Anna is already in use"},
    };
    // Both counts are taken before the first refusal and compared after the last, so a single row
    // or event left by any case would show.
    const int64_t before_accounts = accounts();
    const int64_t before_events = shop.audit_count();
    for (const Case& c : cases) {
        const Answer a = create(c.body);
        // The body is printed on failure because the cases have no label of their own.
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.message(), c.message) << c.body;
    }
    // The body is valid and the code QQQ is not, so the 404 comes from the store alone. This
    // request is covered by the two counts below as well.
    const Answer unknown = post("/v1/stores/QQQ/users", ok, token);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.message(), "store 'QQQ' not found");
    EXPECT_EQ(accounts(), before_accounts);
    EXPECT_EQ(shop.audit_count(), before_events);
}

TEST_F(UsersHttp, ABadgeOfSixtyFourCharactersIsTheLongestLogin) {
    // The limit itself: 64 characters pass, while the 65 in the refusal cases do not. With no
    // username the login is the lowered badge, so a login may be longer than the 40 characters
    // allowed to a username.
    const std::string badge(64, 'K');
    const Answer a =
        create({{"display_name", "Kay"}, {"employee_code", badge}, {"role_code", "cashier"}, {"secret", "4826"}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["login"], std::string(64, 'k'));
}

TEST_F(UsersHttp, UpdatesOnlyWhatTheBodyGives) {
    // An empty body is a valid change of nothing: it answers 200 and still writes an event. In its
    // detail a null means the field was not given, while renamed is a plain false.
    const Answer nothing = update(anna, nlohmann::json::object());
    ASSERT_EQ(nothing.status, 200) << nothing.body;
    EXPECT_EQ(nothing.json()["login"], "anna");
    EXPECT_EQ(last_user_audit(),
              (nlohmann::json{
                  {"subject", "Anna"},
                  {"detail", {{"renamed", false}, {"username", nullptr}, {"role", nullptr}, {"active", nullptr}}}}));

    // Another case of the same login runs no uniqueness test and keeps the login.
    shop.add_user({.login = "zed", .name = "Zed", .badge = "ANNA.B"});
    // " ANNA " is trimmed and lowered before it is compared, so it equals the login anna already
    // has. The event holds the cleaned texts, and renamed is true because the name went from Anna
    // to Anna B.
    const Answer same =
        update(anna, {{"username", " ANNA "}, {"display_name", " Anna B "}, {"role_code", "supervisor"}});
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(same.json()["login"], "anna");
    EXPECT_EQ(same.json()["display_name"], "Anna B");
    EXPECT_EQ(same.json()["role_code"], "supervisor");
    EXPECT_EQ(last_user_audit(),
              (nlohmann::json{
                  {"subject", "Anna B"},
                  {"detail", {{"renamed", true}, {"username", "anna"}, {"role", "supervisor"}, {"active", nullptr}}}}));

    // A blank username counts as not given, so it is neither refused as too short nor allowed to
    // empty the login. The rest of the body still applies, and the account is deactivated.
    const Answer blank = update(anna, {{"username", "   "}, {"active", false}});
    ASSERT_EQ(blank.status, 200) << blank.body;
    EXPECT_EQ(blank.json()["login"], "anna");
    EXPECT_EQ(blank.json()["active"], false);
    EXPECT_EQ(last_user_audit()["detail"]["active"], false);
}

// As with creations, the cases pair faults to show which is found first: the account, then the
// guard, then the role, then the name, the username and whether it is taken.
TEST_F(UsersHttp, RefusesAChangeInTheOrderOfItsChecks) {
    shop.add_user({.login = "ben", .name = "Ben", .badge = "B7"});
    struct Case {
        std::string id;
        nlohmann::json body;
        int status;
        std::string message;
    };
    // A newly made id that belongs to no account. It is well formed, so it reaches the lookup and
    // answers 404, unlike the malformed id at the end, which answers 400.
    const std::string missing = Uuid::v7().str();
    // The owner's case has a blank name as well, yet the guard answers. Anna is no manager, so her
    // case with chef gets past the guard and fails at the role lookup, again before the blank
    // name. The last case shows that a username collides with a badge in another case: b7 against
    // B7.
    const std::vector<Case> cases = {
        {missing, {{"display_name", ""}}, 404, "user '" + missing + "' not found"},
        {owner.str(), {{"active", false}, {"display_name", ""}}, 400, std::string(GUARD)},
        {anna.str(), {{"role_code", "chef"}, {"display_name", ""}}, 404, "role 'chef' not found"},
        {anna.str(), {{"display_name", " "}, {"username", "x"}}, 400, "a name is required"},
        {anna.str(), {{"username", "x"}}, 400, "a username is 2 to 40 characters"},
        {anna.str(), {{"username", "BEN"}}, 400, "username ben is already in use"},
        {anna.str(), {{"username", "b7"}}, 400, "username b7 is already in use"},
    };
    // Even an empty change that is accepted writes an event, so an unchanged count shows that none
    // of these was taken as accepted.
    const int64_t before = shop.audit_count();
    for (const Case& c : cases) {
        const Answer a = put("/v1/users/" + c.id, c.body, token);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.message(), c.message) << c.body;
    }
    EXPECT_EQ(shop.audit_count(), before);
    EXPECT_EQ(put("/v1/users/not-a-uuid", nlohmann::json::object(), token).status, 400);
}

// The owner signed in here is the tenant's only active account that can manage staff.
TEST_F(UsersHttp, TheLastManagerStays) {
    struct Case {
        nlohmann::json body;
        bool refused;
    };
    // The cases run in turn on the same owner, and the accepted ones are really applied. Each of
    // those leaves her active and in the role owner, so the next case starts from the same
    // footing. A new case that takes either away must not be accepted, or the ones after it test
    // something else.
    const std::vector<Case> cases = {
        {{{"active", false}}, true},
        {{{"role_code", "manager"}}, true},
        {{{"role_code", "chef"}}, true},  // the guard runs before the role is looked up
        {{{"role_code", ""}}, true},
        {{{"active", false}, {"role_code", "owner"}}, true},  // deactivation decides
        {{{"active", true}}, false},
        {{{"role_code", "owner"}}, false},
        {{{"display_name", "Olive O"}}, false},
    };
    for (const Case& c : cases) {
        const Answer a = update(owner, c.body);
        // Accepted changes are checked by status alone; a refusal must also carry the guard's own
        // message, since other faults answer 400 too.
        EXPECT_EQ(a.status, c.refused ? 400 : 200) << c.body;
        if (c.refused) {
            EXPECT_EQ(a.message(), GUARD) << c.body;
        }
    }
    // Without the guard in play an empty code names no role, and a non-manager can always go.
    EXPECT_EQ(update(anna, {{"role_code", ""}}).message(), "role '' not found");
    // Anna is a cashier, so her leaving does not touch the number of accounts that can manage
    // staff.
    EXPECT_EQ(update(anna, {{"active", false}}).status, 200);

    // With a second active manager the first may step down; then the second is the last.
    const Uuid second = shop.add_user({.login = "otto", .name = "Otto", .role = "owner"});
    // Otto needs a token of his own: the next step takes the role that manages staff from the
    // owner, so her token would not suit the request after it.
    const std::string otto = sign_in(shop, "otto");
    // Two active accounts can manage staff at this point, so one may go. The role manager does not
    // count as one that manages staff, which is why the same change was refused above while she
    // was the last.
    EXPECT_EQ(update(owner, {{"role_code", "manager"}}).status, 200);
    EXPECT_EQ(put("/v1/users/" + second.str(), {{"active", false}}, otto).message(), GUARD);
}

// A refused secret must change nothing, the lock included; an accepted one replaces the hash,
// clears the failed attempts and opens the account again.
TEST_F(UsersHttp, AResetSetsTheSecretAndLiftsTheLock) {
    // Puts the account straight into a locked state, with an old pin_set_at so that a new time can
    // be told from the one before.
    pool().execute(
        "UPDATE app_user SET failed_attempts = 5, first_failure_at = now(), locked_until = now() + "
        "interval '15 minutes', pin_set_at = '2020-01-01' WHERE id = $1",
        {anna});
    // Runs the query again at each call, so every use sees the row as it is at that moment.
    const auto stored = [&] {
        return pool().query_one("SELECT pin_hash, pin_set_at, failed_attempts FROM app_user WHERE id = $1", {anna});
    };
    const std::string old_hash = stored().get<std::string>("pin_hash");
    const int64_t before = shop.audit_count();

    // The secret is checked before anything is written: the hash, the five failed attempts and the
    // number of events all stay as they were.
    const Answer weak = post("/v1/users/" + anna.str() + "/pin", {{"secret", "123"}}, token);
    EXPECT_EQ(weak.message(), "a PIN must be at least 4 digits");
    EXPECT_EQ(stored().get<std::string>("pin_hash"), old_hash);
    EXPECT_EQ(stored().get<int32_t>("failed_attempts"), 5);
    EXPECT_EQ(shop.audit_count(), before);
    // A secret may come as secret, pin or password, but two of these in one body are refused with
    // 422, even when both hold the same value.
    EXPECT_EQ(post("/v1/users/" + anna.str() + "/pin", {{"pin", "4826"}, {"password", "4826"}}, token).status, 422);

    const Answer reset = post("/v1/users/" + anna.str() + "/pin", {{"password", "9173"}}, token);
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.json()["locked"], false);
    EXPECT_NE(reset.json()["pin_set_at"], "2020-01-01T00:00:00Z");
    EXPECT_EQ(stored().get<int32_t>("failed_attempts"), 0);
    // The event says that a reset took place and holds nothing else, so neither the new secret nor
    // its hash may be added to it.
    EXPECT_EQ(last_user_audit()["detail"], (nlohmann::json{{"pin_reset", true}}));
    // Signing in proves two things at once: the new secret is the one stored, and the lock, which
    // had 15 minutes to run, is gone.
    EXPECT_FALSE(sign_in(shop, "anna", "9173").empty());
}

TEST_F(UsersHttp, UnlockingClearsTheLockoutState) {
    // The first round unlocks a locked account. The second runs on what the first left behind, so
    // it shows that unlocking an account that is not locked is no error.
    for (bool locked : {true, false}) {
        if (locked) {
            pool().execute(
                "UPDATE app_user SET failed_attempts = 5, first_failure_at = now(), "
                "locked_until = now() + interval '15 minutes' WHERE id = $1",
                {anna});
        }
        const Answer a = post("/v1/users/" + anna.str() + "/unlock", nlohmann::json::object(), token);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["locked"], false);
        // The answer shows just the flag, so the row is read too. A count or first_failure_at left
        // over would mean the failures before the unlock were not forgotten.
        auto row = pool().query_one(
            "SELECT failed_attempts, first_failure_at, locked_until FROM app_user WHERE id = $1", {anna});
        EXPECT_EQ(row.get<int32_t>("failed_attempts"), 0);
        EXPECT_TRUE(row.is_null("first_failure_at"));
        EXPECT_TRUE(row.is_null("locked_until"));
        EXPECT_EQ(last_user_audit(), (nlohmann::json{{"subject", "Anna"}, {"detail", {{"unlocked", true}}}}));
    }
    // A well-formed id without an account answers 404, so the success for an account that is not
    // locked does not extend to one that does not exist.
    const Answer missing = post("/v1/users/" + Uuid::v7().str() + "/unlock", nlohmann::json::object(), token);
    EXPECT_EQ(missing.status, 404);
}

TEST_F(UsersHttp, ListsRolesByTheirNumberOfPermissions) {
    // A role with no permissions at all. Its code comes last in the alphabet and it must be listed
    // first, which tells an order by number of permissions from an order by code.
    shop.add_role("zzz", "Nothing", {});
    const Answer a = get(fmt::format("/v1/stores/{}/roles", shop.code), token);
    ASSERT_EQ(a.status, 200) << a.body;
    std::vector<std::string> codes;
    for (const auto& r : a.json()) codes.push_back(r["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"zzz", "cashier", "supervisor", "manager", "owner"}));
    // Compares the text of the entry, which also pins the order of its keys and shows that a role
    // without permissions has an empty list, not a null.
    EXPECT_EQ(a.json()[0].dump(), R"({"code":"zzz","name":"Nothing","is_system":false,"permissions":[]})");
    EXPECT_EQ(
        a.json()[1].dump(),
        R"({"code":"cashier","name":"Cashier","is_system":true,"permissions":["issue_refund","run_shift","sell"]})");
    EXPECT_EQ(get("/v1/stores/QQQ/roles", token).message(), "store 'QQQ' not found");
}

// Active accounts come first and each group runs by name. Aaron would lead the list by name alone;
// being inactive, he comes after Marie Laval.
TEST_F(UsersHttp, ListsEveryAccountActiveOnesFirst) {
    shop.add_user({.login = "aaron", .name = "Aaron", .active = false});
    shop.add_user({.login = "bob", .name = "Bob", .role = "manager"});
    const Answer a = get(users_path(), token);
    ASSERT_EQ(a.status, 200) << a.body;
    std::vector<std::string> names;
    for (const auto& u : a.json()) names.push_back(u["display_name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bob", "Marie Laval", "Aaron"}));
    EXPECT_EQ(a.json()[2]["manages_users"], true);

    // Anna is signed in but is a cashier, so the listing is refused for want of permission (403),
    // not for want of a session.
    const Answer cashier = get(users_path(), sign_in(shop, "anna"));
    EXPECT_EQ(cashier.status, 403);
    EXPECT_EQ(cashier.message(), "this needs permission to manage users");
}

// Identical creations racing on one login: one is made, the others answer what a creation made
// after it answers (the unique index settles the race after both checks passed).
TEST_F(UsersHttp, CreationsRacingOnOneLoginAnswerAsTheSequentialOne) {
    // Every request sends this same body, so it does not matter which of them wins.
    const nlohmann::json body = {
        {"display_name", "Ravi"}, {"username", "ravi"}, {"role_code", "cashier"}, {"pin", "4826"}};
    // The ten requests may all find the login free before any has inserted its row, so the loser's
    // answer has to be made from the failed insert and not from the earlier check.
    const auto answers = at_once(10, [&] { return create(body); });
    // Sent once the race is over, when the login is plainly taken. Its answer is the model the
    // losers are compared with, so it must be the ordinary refusal, as the next two lines check.
    const Answer after = create(body);
    EXPECT_EQ(after.status, 400);
    EXPECT_EQ(after.message(), "username ravi is already in use");
    expect_one_winner(answers, 200, after);
    // The answers alone could hide a second row, so the table is counted too.
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM app_user WHERE login = 'ravi'"), 1);
}

}  // namespace
}  // namespace tarvenel::test::identity
