// The audit writer and the audit table's own guards, against a real database.

#include <gtest/gtest.h>

#include "audit/audit.hpp"
#include "shop.hpp"

namespace tarvenel::store::audit {
namespace {

using test::Shop;

// Each test gets its own shop from fresh_shop. Rows go in through insert_audit_event and are read
// back with plain SQL on the same pool, so the checks see what the table holds and not what the
// writer reports.
class AuditWriterTest : public ::testing::Test {
  protected:
    Shop shop = test::fresh_shop();
    db::Pool& pool() { return shop.pool; }
};

TEST(AuditAction, CodesPermissionsAndReasonsFollowTheirOrder) {
    EXPECT_EQ(audit::audit_action_code(AuditAction::auth_signed_in), "auth.signed_in");
    EXPECT_EQ(audit::audit_action_code(AuditAction::data_backup_restored), "data.backup_restored");
    // The loop does two jobs: it proves that each action's code leads back to the same action, and
    // it collects the codes that need a reason in the order all_audit_actions gives them. The
    // comparison below therefore fails on a changed order as well as on a changed set.
    std::vector<std::string_view> needing_reason;
    for (audit::AuditAction a : audit::all_audit_actions()) {
        EXPECT_EQ(audit::find_audit_action(audit_action_code(a)), a);
        if (reason_required(a)) needing_reason.push_back(audit_action_code(a));
    }
    EXPECT_EQ(needing_reason,
              (std::vector<std::string_view>{"sale.line_voided", "sale.bill_voided", "sale.price_overridden",
                                             "drawer.no_sale", "cash.moved", "sale.refund_outside_window"}));
    // The lookup is exact. A blank on either side or a different case makes a code unknown, and
    // "till.opened" has the form of a code without being one.
    for (std::string_view unknown : {" cash.moved", "CASH.MOVED", "cash.moved ", "till.opened", ""}) {
        EXPECT_EQ(audit::find_audit_action(unknown), std::nullopt) << unknown;
    }
    // An action may exercise no permission at all, which is nullopt and not an error.
    EXPECT_EQ(audit::permission_exercised(AuditAction::shift_closed), std::nullopt);
    EXPECT_EQ(audit::permission_exercised(AuditAction::sale_discount_applied), Permission::discount_line);
    EXPECT_EQ(audit::permission_exercised(AuditAction::data_backup_taken), Permission::manage_store);
}

TEST_F(AuditWriterTest, TakesTheTenantFromTheStoreAndKeepsTheDetail) {
    const Uuid other_tenant = shop.add_tenant();
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna"});
    const Uuid sam = shop.add_user({.login = "sam", .name = "Sam"});
    const Uuid till = shop.lane("01");
    struct Case {
        nlohmann::json detail;
        std::string stored;  // the detail column as text
    };
    // A JSON null must arrive as the JSON value null and not as SQL NULL, hence the separate
    // sql_null column. The expected texts are PostgreSQL's own rendering, with a blank after each
    // colon and comma. In the second case {true, nullptr} becomes an array because its first
    // element is not a string.
    for (const Case& c :
         std::vector<Case>{{nlohmann::json(nullptr), "null"},
                           {nlohmann::json{{"b", 1}, {"a", {true, nullptr}}}, R"({"a": [true, null], "b": 1})"},
                           {nlohmann::json("plain"), R"("plain")"}}) {
        audit::AuditEntry e;
        e.store_id = shop.store_id;
        e.till_id = till;
        e.actor_id = anna;
        e.approver_id = sam;
        e.action = AuditAction::drawer_no_sale;
        e.subject = "drawer";
        e.reason = " change ";
        e.detail = c.detail;
        audit::insert_audit_event(pool(), e);
        // Rows of earlier rounds stay in the table, so the newest id picks the one just written.
        auto row = pool().query_one(
            "SELECT tenant_id, store_id, till_id, actor_id, approver_id, action, subject, reason, detail::text AS d, "
            "detail IS NULL AS sql_null FROM audit_event WHERE store_id = $1 ORDER BY id DESC LIMIT 1",
            {shop.store_id});
        EXPECT_EQ(row.get<Uuid>("tenant_id"), shop.tenant_id);
        EXPECT_EQ(row.get<Uuid>("till_id"), till);
        EXPECT_EQ(row.get<Uuid>("approver_id"), sam);
        EXPECT_EQ(row.get<std::string>("action"), "drawer.no_sale");
        // The blanks around the reason survive: the writer does not trim it.
        EXPECT_EQ(row.get<std::string>("reason"), " change ");
        EXPECT_EQ(row.get<std::string>("d"), c.stored);
        EXPECT_FALSE(row.get<bool>("sql_null"));
    }
    // The entry carries no tenant. The second tenant exists so that a row filed under the wrong
    // one would show here.
    EXPECT_EQ(pool().query_one("SELECT count(*) FROM audit_event WHERE tenant_id = $1", {other_tenant}).get<int64_t>(0),
              0);
}

TEST_F(AuditWriterTest, AStoreThatDoesNotExistWritesNothing) {
    audit::AuditEntry e;
    // A fresh id matches no store. The insert then adds no row and raises no error, unlike the
    // missing shift in the next test, which throws.
    e.store_id = Uuid::v7();
    e.action = AuditAction::shift_closed;
    EXPECT_NO_THROW(audit::insert_audit_event(pool(), e));
    EXPECT_EQ(pool().query_one("SELECT count(*) FROM audit_event WHERE store_id = $1", {e.store_id}).get<int64_t>(0),
              0);
}

TEST_F(AuditWriterTest, TheDatabaseRefusesSelfApprovalMissingRowsAndAnyChange) {
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna"});
    audit::AuditEntry self;
    self.store_id = shop.store_id;
    self.actor_id = anna;
    self.approver_id = anna;
    audit::AuditEntry no_shift;
    no_shift.store_id = shop.store_id;
    no_shift.shift_id = Uuid::v7();
    // Each entry breaks one rule: anna approves her own action, or the shift id has no row. Both
    // must reach the caller as DbError and leave the table empty.
    for (const AuditEntry& e : {self, no_shift}) EXPECT_THROW(audit::insert_audit_event(pool(), e), db::DbError);
    EXPECT_EQ(shop.audit_count(), 0);

    audit::AuditEntry fine;
    fine.store_id = shop.store_id;
    fine.actor_id = anna;
    fine.subject = "kept";
    // The statements below need a row to match, since an UPDATE or DELETE that matches nothing
    // could succeed without testing the guard.
    audit::insert_audit_event(pool(), fine);
    for (std::string_view change : {"UPDATE audit_event SET subject = 'changed' WHERE tenant_id = $1",
                                    "UPDATE audit_event SET occurred_at = now() WHERE tenant_id = $1",
                                    "DELETE FROM audit_event WHERE tenant_id = $1"}) {
        EXPECT_THROW(pool().execute(change, {shop.tenant_id}), db::DbError) << change;
    }
    EXPECT_EQ(
        pool().query_one("SELECT subject FROM audit_event WHERE tenant_id = $1", {shop.tenant_id}).get<std::string>(0),
        "kept");
}

TEST_F(AuditWriterTest, FindsALaneByBothCodesExactly) {
    const Uuid till = shop.lane("01");
    const Uuid other_tenant = shop.add_tenant();
    const Uuid other_store = shop.add_store("CD", "UTC", other_tenant);
    // Lane 02 exists only in the other tenant's store CD, and 01 only in this shop. A lookup that
    // matched the lane code alone would find a lane for the crossed pairs below.
    pool().execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, '02', 'x')",
                   {Uuid::v7(), other_tenant, other_store});
    EXPECT_EQ(audit::till_id_by_codes(pool(), std::nullopt, shop.code, "01"), till);
    EXPECT_EQ(audit::till_id_by_codes(pool(), std::nullopt, shop.code, "02"), std::nullopt);
    EXPECT_EQ(audit::till_id_by_codes(pool(), std::nullopt, "CD", "01"), std::nullopt);
    EXPECT_EQ(audit::till_id_by_codes(pool(), std::nullopt, shop.code, " 01"), std::nullopt);
}

}  // namespace
}  // namespace tarvenel::store::audit
