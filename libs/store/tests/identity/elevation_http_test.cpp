// A second person's approval at the till, over HTTP: the refusals in their order, the lockout the
// approver shares with sign-in, and the one audit event an approval writes.

#include "api_client.hpp"

namespace tarvenel::test::identity {
namespace {

constexpr std::string_view MISMATCH = "that username and password do not match";

class ElevationHttp : public ShopApiTest {
  protected:
    // Members are built in declaration order, so the account cass exists by the time token signs
    // it in; that sign-in also leaves one audit event in the tenant.
    Uuid cashier = shop.add_user({.login = "cass", .name = "Cass", .badge = "11", .role = "cashier"});
    Uuid supervisor = shop.add_user({.login = "sue", .name = "Sue", .badge = "55", .role = "supervisor"});
    Uuid other_cashier = shop.add_user({.login = "cole", .name = "Cole", .role = "cashier"});
    std::string token = sign_in(shop, "cass");

    // The defaults make a request that succeeds for a permission Sue may grant: badge 55 with PIN
    // 2580. A test then changes only the part it is about.
    nlohmann::json body(std::string permission, std::string approver = "55", std::string pin = "2580") {
        return {{"store_code", shop.code},
                {"actor_id", cashier.str()},
                {"approver_identifier", approver},
                {"approver_pin", pin},
                {"permission", permission}};
    }
    // The token of cass goes with every attempt, so the session names the person at the till
    // whatever actor_id says.
    Answer elevate(const nlohmann::json& b) { return post("/v1/auth/elevate", b, token); }
    int32_t failures(const Uuid& id) {
        return pool().query_one("SELECT failed_attempts FROM app_user WHERE id = $1", {id}).get<int32_t>(0);
    }
    int64_t approvals() {
        return pool()
            .query_one("SELECT count(*) FROM audit_event WHERE tenant_id = $1 AND approver_id IS NOT NULL",
                       {shop.tenant_id})
            .get<int64_t>(0);
    }
};

// Each refusal comes from its own step, before the later steps run.
TEST_F(ElevationHttp, RefusesInTheOrderOfItsSteps) {
    struct Case {
        std::string what;
        nlohmann::json body;
        std::string message;
        Uuid counted;   // whose failure count the attempt moves ...
        int32_t count;  // ... and to what
    };
    // Takes the body by value and returns the changed copy, so one case's edit cannot reach
    // another.
    auto with = [](nlohmann::json b, const char* key, nlohmann::json v) {
        b[key] = std::move(v);
        return b;
    };
    // Several bodies carry a second fault that a later step would catch: manage_users comes with
    // PIN 0000 and still gets the permission message with Sue's count at 0, and the badge of cass
    // with PIN 9999 is turned away before the PIN is counted. The cases run in turn on the same
    // rows, so one that expects 0 for the supervisor has to stand before the wrong PIN that takes
    // the count to 1.
    const std::vector<Case> cases = {
        {"an unknown permission", body("Void_line"), "unknown permission 'Void_line'", supervisor, 0},
        {"a blank reason, before the approver is looked up", with(body("void_line", "nobody"), "reason", " \t"),
         "approving void a line requires a reason", supervisor, 0},
        {"a back-office permission", body("manage_prices"), "change prices cannot be granted at a till", supervisor, 0},
        {"another back-office permission", body("manage_users", "55", "0000"),
         "manage users cannot be granted at a till", supervisor, 0},
        {"nobody by that identifier", body("discount_line", "sue2"), std::string(MISMATCH), supervisor, 0},
        {"the person at the till, with a wrong PIN", body("discount_line", "11", "9999"),
         "an action cannot be approved by the person performing it", cashier, 0},
        {"a wrong PIN", body("discount_line", "55", "1357"), std::string(MISMATCH), supervisor, 1},
        {"a role without the permission, whose right PIN clears its failures", body("discount_bill", "cole"),
         "Cole is not allowed to approve discount a bill", other_cashier, 0},
    };
    // Starting at 3 lets the last case show the clearing; from 0 the check would pass even if
    // nothing were reset.
    pool().execute("UPDATE app_user SET failed_attempts = 3 WHERE id = $1", {other_cashier});
    for (const Case& c : cases) {
        const Answer a = elevate(c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.message(), c.message) << c.what;
        EXPECT_EQ(failures(c.counted), c.count) << c.what;
    }
    EXPECT_EQ(shop.audit_count(), 1);  // the sign-in; refused approvals write nothing
}

TEST_F(ElevationHttp, FiveWrongPinsLockTheApproverHereAndAtSignIn) {
    // The fifth attempt sets the lock yet is still answered as a mismatch; the next one is the
    // first to hear of it.
    for (int i = 0; i < 5; ++i) {
        const Answer a = elevate(body("discount_line", "sue", "1357"));
        EXPECT_EQ(a.message(), MISMATCH) << i;
    }
    // The default PIN 2580 is the right one, so this refusal comes from the lock alone.
    EXPECT_EQ(elevate(body("discount_line", "sue")).message(), "Sue is locked after repeated failed attempts");
    const Answer signin = post("/v1/auth/sign-in", {{"store_code", shop.code}, {"identifier", "sue"}, {"pin", "2580"}});
    EXPECT_EQ(signin.message(), "Sue is locked after repeated failed attempts — a supervisor must unlock it");
    EXPECT_EQ(approvals(), 0);
    // Counts cannot be negative, so a sum of 0 means neither action was written, unlike wrong
    // secrets at sign-in, which do leave events.
    EXPECT_EQ(shop.audit_count("auth.failed") + shop.audit_count("auth.locked_out"), 0);
}

TEST_F(ElevationHttp, AnApprovalWritesOneEventNamingBothPeople) {
    const Uuid till = pool().query_one("SELECT id FROM till WHERE store_id = $1", {shop.store_id}).get<Uuid>(0);
    const Uuid shift = Uuid::v7();
    pool().execute(
        "INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_id, cashier_name, "
        "opening_float_minor, currency) VALUES ($1, $2, $3, $4, $5, 'Cass', 0, 'MUR')",
        {shift, shop.tenant_id, shop.store_id, till, cashier});
    // The login was added as sue; the capitals check that an approver is found in any case.
    nlohmann::json b = body("no_sale_drawer", "SUE");
    // The PIN goes so that the secret comes under one name; a second name beside it can earn the
    // 422 tested at the end.
    b.erase("approver_pin");
    b["approver_password"] = "2580";
    // A reason of blanks alone is refused above, but the spaces around a real one are kept: the
    // event must hold this text untrimmed.
    b["reason"] = " change for the float ";
    b["subject"] = "drawer";
    b["till_code"] = "01";
    b["shift_id"] = shift.str();
    b["actor_id"] = other_cashier.str();  // read and not used
    const Answer a = elevate(b);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, fmt::format(R"({{"approved":true,"approver_id":"{}","approver_name":"Sue"}})", supervisor.str()));

    auto e = pool().query_one("SELECT * FROM audit_event WHERE tenant_id = $1 AND approver_id IS NOT NULL",
                              {shop.tenant_id});
    EXPECT_EQ(e.get<std::string>("action"), "drawer.no_sale");
    EXPECT_EQ(e.get<Uuid>("actor_id"), cashier);
    EXPECT_EQ(e.get<Uuid>("approver_id"), supervisor);
    EXPECT_EQ(e.get<Uuid>("store_id"), shop.store_id);
    EXPECT_EQ(e.get<Uuid>("till_id"), till);
    EXPECT_EQ(e.get<Uuid>("shift_id"), shift);
    EXPECT_EQ(e.get<std::string>("reason"), " change for the float ");
    EXPECT_EQ(e.get<std::string>("subject"), "drawer");
    EXPECT_EQ(e.get<nlohmann::json>("detail"), (nlohmann::json{{"permission", "no_sale_drawer"}}));
}

TEST_F(ElevationHttp, ChoosesTheActionOfThePermission) {
    struct Case {
        std::string permission;
        std::string action;
    };
    for (const Case& c : std::vector<Case>{{"discount_line", "sale.discount_applied"},
                                           {"view_reports", "auth.signed_in"},
                                           {"issue_refund", "sale.refund_issued"}}) {
        nlohmann::json b = body(c.permission);
        b["till_code"] = "99";  // no such lane: still approved, with no till
        const Answer a = elevate(b);
        ASSERT_EQ(a.status, 200) << c.permission << ": " << a.body;
        // view_reports shares its action with the ordinary sign-in, so the permission in the
        // detail picks the event, not the action.
        auto e = pool().query_one(
            "SELECT action, till_id FROM audit_event WHERE tenant_id = $1 AND detail->>'permission' = $2",
            {shop.tenant_id, c.permission});
        EXPECT_EQ(e.get<std::string>("action"), c.action);
        EXPECT_TRUE(e.is_null("till_id"));
    }
}

TEST_F(ElevationHttp, TheApproverSecretHasOneMember) {
    nlohmann::json b = body("discount_line");
    // body() has already set approver_pin, so this makes a second name for the same field and the
    // request fails while being parsed, with 422 and not 400.
    b["approver_secret"] = "2580";
    const Answer a = elevate(b);
    EXPECT_EQ(a.status, 422);
    EXPECT_TRUE(
        a.body.starts_with("Failed to deserialize the JSON body into the target type: duplicate field `approver_pin`"))
        << a.body;
}

}  // namespace
}  // namespace tarvenel::test::identity
