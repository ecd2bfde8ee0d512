// The route table against the API's list, the groups, matching, and the session helpers that need
// no database.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "http/router.hpp"
#include "identity/session_check.hpp"

namespace tarvenel::store::http {
namespace {

// One row of the list that the served table is compared with, position by position. Method, group
// and handler are compared as names, and the path as the pattern's text, so renaming a parameter
// such as {code} fails the test just as moving the route does. Of the input letters, J and R take
// part in a comparison, through the body kind that expected_body derives from them; the others
// record what the handler takes.
struct ExpectedRoute {
    std::string_view method;
    std::string_view path;
    std::string_view group;
    std::string_view handler;
    std::string_view inputs;  // P path, Q query, J JSON body, R raw body, S session, H headers
};

// The API's route list, in registration order.
// clang-format off
const ExpectedRoute EXPECTED_ROUTES[] = {
    {"GET",    "/v1/health",                                    "public",    "health",                    "-"},
    {"GET",    "/v1/stores/{code}/catalogue",                   "public",    "get_catalogue",             "P"},
    {"GET",    "/v1/stores/{code}/bootstrap",                   "public",    "get_bootstrap",             "P"},
    {"GET",    "/v1/stores/{code}/profile",                     "public",    "get_business_profile",      "P"},
    {"GET",    "/v1/stores/{code}/logo",                        "public",    "get_store_logo",            "P"},
    {"POST",   "/v1/auth/sign-in",                              "public",    "sign_in",                   "J"},
    {"GET",    "/v1/setup",                                     "public",    "get_setup_state",           "-"},
    {"POST",   "/v1/setup/demo",                                "public",    "install_demo_shop",         "-"},
    {"POST",   "/v1/setup/fresh",                               "public",    "set_up_fresh_shop",         "J"},
    {"GET",    "/v1/drive/callback",                            "public",    "drive_callback",            "Q"},
    {"POST",   "/v1/auth/sign-out",                             "session",   "sign_out",                  "H"},
    {"POST",   "/v1/auth/elevate",                              "session",   "elevate",                   "J S"},
    {"POST",   "/v1/audit",                                     "session",   "record_audit_event",        "J S"},
    {"POST",   "/v1/bills",                                     "session",   "create_bill",               "J S"},
    {"GET",    "/v1/bills/{number}",                            "session",   "get_bill",                  "P"},
    {"GET",    "/v1/bills/{number}/returnable",                 "session",   "get_returnable_lines",      "P"},
    {"POST",   "/v1/bills/{number}/fiscalise",                  "session",   "fiscalise_bill",            "P"},
    {"GET",    "/v1/tills/{store_code}/{till_code}/series",     "session",   "get_till_series",           "P Q"},
    {"POST",   "/v1/shifts",                                    "session",   "open_shift",                "J"},
    {"GET",    "/v1/tills/{store_code}/{till_code}/open-shift", "session",   "get_open_shift",            "P"},
    {"PUT",    "/v1/tills/{store_code}/{till_code}/printer",    "session",   "report_till_printer",       "P J S"},
    {"POST",   "/v1/tills/{store_code}/{till_code}/print-log",  "session",   "record_print",              "P J S"},
    {"POST",   "/v1/shifts/{id}/movements",                     "session",   "record_cash_movement",      "P J"},
    {"GET",    "/v1/shifts/{id}/report",                        "session",   "get_shift_report",          "P Q"},
    {"POST",   "/v1/shifts/{id}/close",                         "session",   "close_shift",               "P J"},
    {"GET",    "/v1/stores/{code}/customers",                   "session",   "list_customers",            "P Q"},
    {"POST",   "/v1/stores/{code}/customers",                   "session",   "create_customer",           "P J"},
    {"PUT",    "/v1/customers/{id}",                            "session",   "update_customer",           "P J"},
    {"POST",   "/v1/customers/{id}/retire",                     "session",   "retire_customer",           "P"},
    {"GET",    "/v1/customers/{id}/account",                    "session",   "get_customer_account",      "P"},
    {"POST",   "/v1/stores/{code}/customers/{id}/payments",     "session",   "record_customer_payment",   "P J S"},
    {"GET",    "/v1/stores/{code}/dashboard",                   "session",   "get_dashboard",             "P Q"},
    {"GET",    "/v1/stores/{code}/documents",                   "session",   "list_documents",            "P Q"},
    {"GET",    "/v1/stores/{code}/items",                       "items",     "list_items",                "P Q"},
    {"POST",   "/v1/stores/{code}/items",                       "items",     "create_item",               "P J"},
    {"POST",   "/v1/stores/{code}/items/import",                "items",     "import_items",              "P J"},
    {"GET",    "/v1/stores/{code}/tax-classes",                 "items",     "list_tax_classes",          "P"},
    {"PUT",    "/v1/items/{id}",                                "items",     "update_item",               "P J"},
    {"POST",   "/v1/items/{id}/price",                          "items",     "change_item_price",         "P J"},
    {"GET",    "/v1/items/{id}/price-history",                  "items",     "get_price_history",         "P"},
    {"POST",   "/v1/items/{id}/retire",                         "items",     "retire_item",               "P"},
    {"POST",   "/v1/stock/movements",                           "items",     "record_stock_movements",    "J S"},
    {"GET",    "/v1/stores/{code}/stock",                       "items",     "list_stock_positions",      "P Q"},
    {"POST",   "/v1/stores/{code}/stocktake",                   "items",     "record_stocktake",          "P J S"},
    {"GET",    "/v1/stores/{code}/reorder",                     "items",     "reorder_suggestions",       "P"},
    {"GET",    "/v1/stores/{code}/stock/{sku}/movements",       "items",     "list_item_movements",       "P Q"},
    {"GET",    "/v1/stores/{code}/categories",                  "items",     "list_categories",           "P Q"},
    {"POST",   "/v1/stores/{code}/categories",                  "items",     "create_category",           "P J"},
    {"PUT",    "/v1/categories/{id}",                           "items",     "update_category",           "P J"},
    {"POST",   "/v1/categories/{id}/retire",                    "items",     "retire_category",           "P"},
    {"GET",    "/v1/stores/{code}/promotions",                  "items",     "list_promotions",           "P Q"},
    {"POST",   "/v1/stores/{code}/promotions",                  "items",     "create_promotion",          "P J S"},
    {"PUT",    "/v1/promotions/{id}",                           "items",     "update_promotion",          "P J S"},
    {"POST",   "/v1/promotions/{id}/retire",                    "items",     "retire_promotion",          "P S"},
    {"GET",    "/v1/stores/{code}/suppliers",                   "suppliers", "list_suppliers",            "P Q"},
    {"POST",   "/v1/stores/{code}/suppliers",                   "suppliers", "create_supplier",           "P J"},
    {"PUT",    "/v1/suppliers/{id}",                            "suppliers", "update_supplier",           "P J"},
    {"POST",   "/v1/suppliers/{id}/retire",                     "suppliers", "retire_supplier",           "P"},
    {"GET",    "/v1/suppliers/{id}/account",                    "suppliers", "get_supplier_account",      "P"},
    {"POST",   "/v1/stores/{code}/suppliers/{id}/payments",     "suppliers", "record_supplier_payment",   "P J S"},
    {"GET",    "/v1/stores/{code}/purchases",                   "suppliers", "list_purchases",            "P Q"},
    {"POST",   "/v1/stores/{code}/purchases",                   "suppliers", "create_purchase",           "P J"},
    {"GET",    "/v1/purchases/{id}",                            "suppliers", "get_purchase",              "P"},
    {"POST",   "/v1/purchases/{id}/receive",                    "suppliers", "receive_purchase",          "P"},
    {"POST",   "/v1/purchases/{id}/cancel",                     "suppliers", "cancel_purchase",           "P"},
    {"GET",    "/v1/purchases/{id}/returnable",                 "suppliers", "get_returnable_purchase",   "P"},
    {"POST",   "/v1/purchases/{id}/return",                     "suppliers", "return_purchase",           "P J"},
    {"GET",    "/v1/stores/{code}/purchase-returns",            "suppliers", "list_purchase_returns",     "P Q"},
    {"GET",    "/v1/stores/{code}/ledger",                      "ledger",    "list_ledger_entries",       "P Q"},
    {"POST",   "/v1/stores/{code}/ledger",                      "ledger",    "create_ledger_entry",       "P J"},
    {"GET",    "/v1/stores/{code}/ledger/categories",           "ledger",    "list_ledger_categories",    "P Q"},
    {"GET",    "/v1/stores/{code}/ledger/summary",              "ledger",    "ledger_summary",            "P Q"},
    {"POST",   "/v1/ledger/{id}/void",                          "ledger",    "void_ledger_entry",         "P J"},
    {"GET",    "/v1/stores/{code}/shrinkage",                   "ledger",    "shrinkage_report",          "P"},
    {"GET",    "/v1/stores/{code}/reports/vat",                 "reports",   "vat_report",                "P Q"},
    {"GET",    "/v1/stores/{code}/reports/top-items",           "reports",   "top_items_report",          "P Q"},
    {"GET",    "/v1/stores/{code}/reports/sales",               "reports",   "sales_report",              "P Q"},
    {"GET",    "/v1/stores/{code}/reports/payments",            "reports",   "payments_report",           "P Q"},
    {"GET",    "/v1/stores/{code}/reports/purchases",           "reports",   "purchases_report",          "P Q"},
    {"GET",    "/v1/stores/{code}/lanes",                       "reports",   "list_lanes",                "P"},
    {"GET",    "/v1/stores/{code}/printers",                    "reports",   "list_till_printers",        "P"},
    {"GET",    "/v1/stores/{code}/print-log",                   "reports",   "list_print_log",            "P Q"},
    {"GET",    "/v1/stores/{code}/audit",                       "reports",   "list_audit_events",         "P Q"},
    {"GET",    "/v1/stores/{code}/fiscal",                      "store",     "get_fiscal_settings",       "P"},
    {"PUT",    "/v1/stores/{code}/fiscal",                      "store",     "save_fiscal_settings",      "P J"},
    {"PUT",    "/v1/stores/{code}/fiscal/credential",           "store",     "save_fiscal_credential",    "P J"},
    {"POST",   "/v1/stores/{code}/fiscal/test",                 "store",     "test_fiscal_gateway",       "P"},
    {"POST",   "/v1/stores/{code}/fiscal/certify",              "store",     "run_fiscal_certification",  "P"},
    {"GET",    "/v1/stores/{code}/fiscal/cases",                "store",     "list_fiscal_cases",         "P"},
    {"POST",   "/v1/stores/{code}/fiscal/cases/reset",          "store",     "reset_fiscal_cases",        "P"},
    {"POST",   "/v1/stores/{code}/fiscal/cases/{case}",         "store",     "run_fiscal_case",           "P"},
    {"POST",   "/v1/stores/{code}/fiscal/catch-up",             "store",     "fiscal_catch_up",           "P Q"},
    {"GET",    "/v1/stores/{code}/fiscal/payloads",             "store",     "export_fiscal_payloads",    "P Q"},
    {"GET",    "/v1/stores/{code}/fiscal/transmissions",        "store",     "list_fiscal_transmissions", "P"},
    {"POST",   "/v1/bills/{number}/fiscal/irn",                 "store",     "record_irn",                "P J S"},
    {"GET",    "/v1/stores/{code}/tills",                       "store",     "list_tills",                "P"},
    {"POST",   "/v1/stores/{code}/tills",                       "store",     "create_till",               "P J S"},
    {"PUT",    "/v1/stores/{code}/tills/{till_code}",           "store",     "tills::update",             "P J S"},
    {"GET",    "/v1/stores/{code}/numbering",                   "store",     "get_numbering",             "P"},
    {"PUT",    "/v1/stores/{code}/numbering/invoice",           "store",     "save_invoice_format",       "P J"},
    {"PUT",    "/v1/stores/{code}/numbering/{document_type}",   "store",     "save_number_format",        "P J"},
    {"POST",   "/v1/tills/{store_code}/{till_code}/series",     "store",     "raise_till_series",         "P J"},
    {"PUT",    "/v1/stores/{code}/profile",                     "store",     "save_business_profile",     "P J S"},
    {"PUT",    "/v1/stores/{code}/logo",                        "store",     "set_store_logo",            "P R S"},
    {"DELETE", "/v1/stores/{code}/logo",                        "store",     "delete_store_logo",         "P S"},
    {"GET",    "/v1/stores/{code}/backups",                     "store",     "get_backups",               "P"},
    {"POST",   "/v1/stores/{code}/backups",                     "store",     "take_backup",               "P S"},
    {"PUT",    "/v1/stores/{code}/backups/policy",              "store",     "save_backup_policy",        "P J S"},
    {"GET",    "/v1/stores/{code}/backups/drive",               "store",     "get_drive_status",          "-"},
    {"PUT",    "/v1/stores/{code}/backups/drive",               "store",     "save_drive_policy",         "P J S"},
    {"DELETE", "/v1/stores/{code}/backups/drive",               "store",     "disconnect_drive",          "P S"},
    {"POST",   "/v1/stores/{code}/backups/drive/connect",       "store",     "connect_drive",             "P S"},
    {"GET",    "/v1/stores/{code}/backups/drive/files",         "store",     "list_drive_backups",        "P"},
    {"POST",   "/v1/stores/{code}/backups/{name}/to-drive",     "store",     "copy_backup_to_drive",      "P S"},
    {"POST",   "/v1/stores/{code}/backups/{name}/restore",      "store",     "restore_backup",            "P J S"},
    {"GET",    "/v1/stores/{code}/backups/{name}",              "store",     "download_backup",           "P S"},
    {"DELETE", "/v1/stores/{code}/backups/{name}",              "store",     "delete_backup",             "P"},
    {"PUT",    "/v1/stores/{code}/backups/{name}/upload",       "store",     "upload_backup",             "P R"},
    {"GET",    "/v1/stores/{code}/users",                       "users",     "list_users",                "P"},
    {"POST",   "/v1/stores/{code}/users",                       "users",     "create_user",               "P J S"},
    {"GET",    "/v1/stores/{code}/roles",                       "users",     "list_roles",                "P"},
    {"PUT",    "/v1/users/{id}",                                "users",     "update_user",               "P J S"},
    {"POST",   "/v1/users/{id}/pin",                            "users",     "reset_user_pin",            "P J S"},
    {"POST",   "/v1/users/{id}/unlock",                         "users",     "unlock_user",               "P J S"},
};
// clang-format on

Body expected_body(const ExpectedRoute& r) {
    // J is looked for first, so a row with both J and R would count as JSON; no row has both. "P J
    // S" gives Body::json, "P R S" on the logo path gives Body::raw, and "P R" on the path ending
    // in /upload gives Body::stream.
    const std::string_view in = r.inputs;
    if (in.find('J') != std::string_view::npos) return Body::json;
    // Only the backup upload reads its raw body without a limit.
    if (in.find('R') != std::string_view::npos) return r.path.ends_with("/upload") ? Body::stream : Body::raw;
    // Rows marked "-" and rows with only P, Q, S or H end here, since those inputs come from the
    // path, query, session or headers. sign_out, whose only letter is H, is one.
    return Body::none;
}

// Walks the served table and the expected one side by side, so a missing, extra or swapped route
// shows up at its position. Adding a route means adding its row at the same place in
// EXPECTED_ROUTES, and raising the path count at the end if its path is new.
TEST(RouteTable, EveryRowOnceInItsGroupAndOrder) {
    const auto routes = api::api_routes();
    // Has to be fatal: the loop runs to routes.size() but also indexes EXPECTED_ROUTES, so with a
    // longer served table it would read past the end of the array.
    ASSERT_EQ(routes.size(), std::size(EXPECTED_ROUTES));
    std::set<std::pair<std::string_view, std::string_view>> pairs;
    std::set<std::string_view> paths;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const Route& got = routes[i];
        const ExpectedRoute& want = EXPECTED_ROUTES[i];
        SCOPED_TRACE(std::to_string(i + 1) + ": " + std::string(want.method) + " " + std::string(want.path));
        EXPECT_EQ(method_name(got.method), want.method);
        EXPECT_EQ(got.path, want.path);
        EXPECT_EQ(group_name(got.group), want.group);
        EXPECT_EQ(got.handler_name, want.handler);
        EXPECT_EQ(got.body, expected_body(want));
        // emplace gives false in second when the pair is already in the set, so the failure lands
        // on the later of two equal rows.
        EXPECT_TRUE(pairs.emplace(method_name(got.method), got.path).second) << "registered twice";
        paths.insert(got.path);
    }
    // The table has 124 rows but 106 paths, because a path counts once however many methods it
    // serves: /v1/stores/{code}/logo has GET, PUT and DELETE, three rows for one path. A new
    // method on an existing path leaves this number alone.
    EXPECT_EQ(paths.size(), 106u);
}

// The health check answers whatever happens and the restore closes the gate itself; every other
// route waits at the gate while a restore runs.
TEST(RouteTable, OnlyTheHealthCheckPassesTheRestoreGateAndOnlyTheRestoreOwnsIt) {
    for (const Route& route : api::api_routes()) {
        SCOPED_TRACE(std::string(route.handler_name));
        // A route not named here must be held, so a new route with another gate fails until it is
        // added to this chain. The chain goes by handler name: if restore_backup were renamed, its
        // route would be expected to be held and its Gate::owner would fail the test.
        const Gate expected = route.handler_name == "health"           ? Gate::free
                              : route.handler_name == "restore_backup" ? Gate::owner
                                                                       : Gate::held;
        EXPECT_EQ(route.gate, expected);
    }
}

TEST(RouteTable, GroupsAreMergedInOrderOneRunEach) {
    // Each group's rows come together, and the groups follow the merge order.
    std::vector<Group> runs;
    for (const Route& r : api::api_routes()) {
        // An entry is added only when the group differs from the last one seen, so the list
        // shrinks to one entry per unbroken run. Rows of items, items, store, items would give
        // items, store, items, and the second items would no longer match the merge order.
        if (runs.empty() || runs.back() != r.group) runs.push_back(r.group);
    }
    std::vector<Group> order;
    for (const RouteGroup& g : route_groups()) order.push_back(g.group);
    // This also fails for a group that has no routes, as it would be in order but not in runs.
    EXPECT_EQ(runs, order);
}

// The checks expected of one group. A group can be guarded and still ask for no permission, as
// session is; public_ has neither a guard nor a permission.
struct ExpectedGroup {
    Group group;
    bool guarded;
    // The order matters: the refusal text lists the permissions in this order, so {manage_items,
    // manage_prices} reads "manage items or change prices".
    std::vector<Permission> permissions;
    std::string refusal;  // the text after "this needs permission to "
};

// The rows stand in the order of route_groups(), because the two lists are compared by index. The
// counts are checked first, and fatally, so that the shared index stays in range for both.
TEST(RouteTable, GroupChecksAndRefusalTexts) {
    using enum Permission;
    const std::vector<ExpectedGroup> expected = {
        {Group::public_, false, {}, ""},
        {Group::session, true, {}, ""},
        {Group::items, true, {manage_items, manage_prices}, "manage items or change prices"},
        {Group::suppliers, true, {manage_items, view_cost}, "manage items or view cost and margin"},
        {Group::ledger, true, {view_cost}, "view cost and margin"},
        {Group::reports, true, {view_reports}, "view reports"},
        {Group::store, true, {manage_store}, "change store settings"},
        {Group::users, true, {manage_users}, "manage users"},
    };
    ASSERT_EQ(route_groups().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RouteGroup& g = route_groups()[i];
        SCOPED_TRACE(std::string(group_name(expected[i].group)));
        EXPECT_EQ(g.group, expected[i].group);
        // Compares addresses, not contents: looking a group up by its value must give the very
        // element of the table, so a lookup that returned an equal copy would fail. It also needs
        // route_groups() to give the same storage on every call.
        EXPECT_EQ(&route_group(g.group), &g);
        EXPECT_EQ(g.guarded, expected[i].guarded);
        EXPECT_EQ(g.permissions, expected[i].permissions);
        // A group without permissions has no refusal text to build, so describe_any_of is not
        // called for public_ and session.
        if (!g.permissions.empty()) {
            EXPECT_EQ(describe_any_of(g.permissions), expected[i].refusal);
        }
    }
}

// One request and the answer expected from the index. Which fields are compared depends on kind: a
// found route checks the handler and params, a refused method checks the Allow list, and a path
// that is not found checks only that no route came back, so its text is left empty.
struct MatchCase {
    std::string_view method;
    std::string_view path;
    RouteIndex::Match::Kind kind;
    std::string_view handler_or_allow;  // the handler found, or the Allow list
    // Name and value pairs in the order the parameters stand in the path, with each value as it
    // was sent, undecoded. Left out, it is empty, which for a found route means that the pattern
    // must have captured nothing.
    std::vector<std::pair<std::string_view, std::string_view>> params = {};
};

class Matching : public ::testing::TestWithParam<MatchCase> {
  protected:
    static const RouteIndex& index() {
        // Built on first use over the real API table and then kept for the remaining cases; being
        // const, it carries nothing from one case to the next. Building it also checks the table:
        // a pair given twice, a parameter renamed at the same place or a null handler throws
        // std::logic_error. A static whose initialiser throws is tried again on the next call, so
        // every case would then fail.
        static const RouteIndex idx(api::api_routes());
        return idx;
    }
};

TEST_P(Matching, OnTheApiTable) {
    const MatchCase& c = GetParam();
    // The path settles the pattern before the method is looked at. For POST
    // /v1/stores/S1/backups/policy/restore the literal "policy" has no pattern ending in
    // "restore", so {name} takes "policy" as its value and restore_backup is found. For POST
    // /v1/stores/S1/backups/drive/files the literal path is complete, so the answer stays there
    // and is method_not_allowed, as the table has only a GET row for it.
    const auto m = index().match(c.method, c.path);
    // Has to be fatal: the found branch dereferences m.route, which is null when nothing was
    // found. A wrong kind must therefore end the case before the switch.
    ASSERT_EQ(m.kind, c.kind);
    switch (c.kind) {
        case RouteIndex::Match::Kind::found:
            EXPECT_EQ(m.route->handler_name, c.handler_or_allow);
            EXPECT_EQ(m.params, c.params);
            break;
        case RouteIndex::Match::Kind::method_not_allowed:
            // The list is compared as one string, so its order and the lack of spaces count. HEAD
            // is listed wherever GET is served, though the table has no HEAD rows: the logo path
            // has rows for GET, PUT and DELETE and gives "GET,HEAD,PUT,DELETE".
            EXPECT_EQ(m.allow, c.handler_or_allow);
            break;
        case RouteIndex::Match::Kind::not_found:
            EXPECT_EQ(m.route, nullptr);
            break;
    }
}

using K = RouteIndex::Match::Kind;

// HEAD is answered by the GET route, and refused where there is none, as on sign-in. Literal
// segments are compared exactly: a trailing slash, a doubled slash, a capital V or the escaped
// "%68ealth" each lead to not_found. An empty segment does not fill a parameter, so
// /v1/stores//profile has no {code}. A parameter takes exactly one segment, so /v1/bills/AB/12
// finds nothing while /v1/bills/AB%2F12 yields the number "AB%2F12". Adding a method to a path
// used here can change the Allow list its row expects.
INSTANTIATE_TEST_SUITE_P(
    RouteTable, Matching,
    ::testing::Values(
        MatchCase{"GET", "/v1/health", K::found, "health"}, MatchCase{"HEAD", "/v1/health", K::found, "health"},
        MatchCase{"GET", "/v1/health/", K::not_found, ""}, MatchCase{"GET", "/V1/health", K::not_found, ""},
        MatchCase{"GET", "/v1//health", K::not_found, ""}, MatchCase{"GET", "/v1/%68ealth", K::not_found, ""},
        MatchCase{"GET", "/v1/stores//profile", K::not_found, ""},
        // A literal segment beats the parameter beside it.
        MatchCase{"PUT", "/v1/stores/S1/numbering/invoice", K::found, "save_invoice_format", {{"code", "S1"}}},
        MatchCase{"PUT",
                  "/v1/stores/S1/numbering/credit_note",
                  K::found,
                  "save_number_format",
                  {{"code", "S1"}, {"document_type", "credit_note"}}},
        MatchCase{"POST", "/v1/stores/S1/fiscal/cases/reset", K::found, "reset_fiscal_cases", {{"code", "S1"}}},
        MatchCase{"POST", "/v1/stores/S1/fiscal/cases/7", K::found, "run_fiscal_case", {{"code", "S1"}, {"case", "7"}}},
        MatchCase{"GET", "/v1/stores/S1/backups/drive", K::found, "get_drive_status", {{"code", "S1"}}},
        MatchCase{"DELETE", "/v1/stores/S1/backups/drive", K::found, "disconnect_drive", {{"code", "S1"}}},
        MatchCase{"POST", "/v1/stores/S1/backups/drive", K::method_not_allowed, "GET,HEAD,PUT,DELETE"},
        // ... and once chosen, a method it lacks is refused, never handed to the parameter route.
        MatchCase{"DELETE", "/v1/stores/S1/backups/policy", K::method_not_allowed, "PUT"},
        MatchCase{"GET", "/v1/stores/S1/backups/policy", K::method_not_allowed, "PUT"},
        // A literal that leads to no pattern for the rest of the path gives way to the parameter.
        MatchCase{"POST",
                  "/v1/stores/S1/backups/policy/restore",
                  K::found,
                  "restore_backup",
                  {{"code", "S1"}, {"name", "policy"}}},
        MatchCase{"PUT",
                  "/v1/stores/S1/backups/drive/upload",
                  K::found,
                  "upload_backup",
                  {{"code", "S1"}, {"name", "drive"}}},
        MatchCase{"POST", "/v1/stores/S1/backups/drive/files", K::method_not_allowed, "GET,HEAD"},
        MatchCase{"GET", "/v1/stores/S1/backups/drive/other", K::not_found, ""},
        MatchCase{"GET", "/v1/stores/S1/fiscal/cases/reset/x", K::not_found, ""},
        MatchCase{
            "DELETE", "/v1/stores/S1/backups/a.dump", K::found, "delete_backup", {{"code", "S1"}, {"name", "a.dump"}}},
        MatchCase{
            "GET", "/v1/tills/S1/01/series", K::found, "get_till_series", {{"store_code", "S1"}, {"till_code", "01"}}},
        MatchCase{"POST",
                  "/v1/tills/S1/01/series",
                  K::found,
                  "raise_till_series",
                  {{"store_code", "S1"}, {"till_code", "01"}}},
        MatchCase{"HEAD", "/v1/stores/S1/profile", K::found, "get_business_profile", {{"code", "S1"}}},
        MatchCase{"PATCH", "/v1/stores/S1/logo", K::method_not_allowed, "GET,HEAD,PUT,DELETE"},
        MatchCase{"HEAD", "/v1/auth/sign-in", K::method_not_allowed, "POST"},
        MatchCase{"GET",
                  "/v1/stores/S1/stock/SKU-1/movements",
                  K::found,
                  "list_item_movements",
                  {{"code", "S1"}, {"sku", "SKU-1"}}},
        // Segments are matched before they are decoded: "%2F" stays inside its segment.
        MatchCase{"GET", "/v1/bills/AB%2F12", K::found, "get_bill", {{"number", "AB%2F12"}}},
        MatchCase{"GET", "/v1/bills/AB%2F12/returnable", K::found, "get_returnable_lines", {{"number", "AB%2F12"}}},
        MatchCase{"GET", "/v1/bills/AB/12", K::not_found, ""},
        MatchCase{"GET", "/v1/stores/S1%2Fbackups%2Fpolicy", K::not_found, ""}));

// Gives the sample routes a handler that is not null. The test below only builds indexes, so it is
// not called there.
Reply nothing(Context&) { return Reply::empty(); }

// Faults in a table are caught when the index is built, not when a request arrives. Each refused
// array has a single fault, so the throw can be put down to it. In the first, the two handler
// names do not make the rows distinct, because method and pattern are the same.
TEST(RouteIndexBuild, RefusesAPairTwiceRenamedParametersAndNoHandler) {
    const Route twice[] = {{Method::GET, "/a/{x}", Group::public_, "one", &nothing, Body::none},
                           {Method::GET, "/a/{x}", Group::public_, "two", &nothing, Body::none}};
    EXPECT_THROW(RouteIndex{twice}, std::logic_error);
    // Both patterns have a parameter as their second segment, but under two names. That is refused
    // even though the methods and lengths differ. In the API table, therefore, a new route with a
    // parameter right after /v1/stores/ has to call it {code}, as the others do.
    const Route renamed[] = {{Method::GET, "/a/{x}", Group::public_, "one", &nothing, Body::none},
                             {Method::PUT, "/a/{y}/b", Group::public_, "two", &nothing, Body::none}};
    EXPECT_THROW(RouteIndex{renamed}, std::logic_error);
    // A null handler is refused at build time, so a route found later has a function to call.
    const Route unbuilt[] = {{Method::GET, "/a", Group::public_, "one", nullptr, Body::none}};
    EXPECT_THROW(RouteIndex{unbuilt}, std::logic_error);
    // The renamed pair again, now with {x} in both rows. It shows that the shared prefix and the
    // different methods were not the cause of the throw above.
    const Route fine[] = {{Method::GET, "/a/{x}", Group::public_, "one", &nothing, Body::none},
                          {Method::PUT, "/a/{x}/b", Group::public_, "two", &nothing, Body::none}};
    EXPECT_NO_THROW(RouteIndex{fine});
}

// ---- Session helpers --------------------------------------------------------------------------

struct BearerCase {
    std::vector<Header> headers;
    // nullopt means that no token is taken, which is not the same as an empty token.
    std::optional<std::string> token;
};

class Bearer : public ::testing::TestWithParam<BearerCase> {};

// Only the first Authorization header is looked at. With "Basic x" before "Bearer two" the result
// is nullopt: the search does not go on to the second header, even though that one would be
// accepted alone.
TEST_P(Bearer, TakesTheTokenOfTheFirstHeader) {
    Headers headers;
    // Repeated names have to stay separate and in order. If add replaced an earlier header of the
    // same name, the pair "Bearer one", "Bearer two" would give "two" and fail.
    for (const auto& h : GetParam().headers) headers.add(h.name, h.value);
    EXPECT_EQ(identity::bearer_token(headers), GetParam().token);
}

// The header name matches in either case, but the scheme must be exactly "Bearer" followed by a
// space; a tab there, or nothing, is refused. Further spaces before the token and spaces or tabs
// after it are dropped, while those inside stay: "Bearer a b\tc" gives "a b\tc". If nothing is
// left after trimming, there is no token. A DEL byte (0x7f) or a byte outside ASCII, such as \xc3,
// rejects the whole value rather than being cut out.
INSTANTIATE_TEST_SUITE_P(
    Session, Bearer,
    ::testing::Values(BearerCase{{{"Authorization", "Bearer abc"}}, "abc"},
                      BearerCase{{{"authorization", "Bearer abc"}}, "abc"},
                      BearerCase{{{"Authorization", "Bearer   abc"}}, "abc"},
                      BearerCase{{{"Authorization", "Bearer abc  \t"}}, "abc"},
                      BearerCase{{{"Authorization", "Bearer a b\tc"}}, "a b\tc"},
                      BearerCase{{{"Authorization", "bearer abc"}}, std::nullopt},
                      BearerCase{{{"Authorization", "BEARER abc"}}, std::nullopt},
                      BearerCase{{{"Authorization", "Bearer\tabc"}}, std::nullopt},
                      BearerCase{{{"Authorization", "Bearerabc"}}, std::nullopt},
                      BearerCase{{{"Authorization", "Bearer "}}, std::nullopt},
                      BearerCase{{{"Authorization", "Bearer    "}}, std::nullopt},
                      BearerCase{{{"Authorization", "Basic abc"}}, std::nullopt},
                      BearerCase{{{"Authorization", "Bearer ab\xc3\xa9"}}, std::nullopt},
                      BearerCase{{{"Authorization", "Bearer ab\x7f"}}, std::nullopt},
                      BearerCase{{{"Authorization", "Bearer one"}, {"Authorization", "Bearer two"}}, "one"},
                      BearerCase{{{"Authorization", "Basic x"}, {"Authorization", "Bearer two"}}, std::nullopt},
                      BearerCase{{{"X-Other", "Bearer abc"}}, std::nullopt}));

// Uses the well-known SHA-256 results for "abc" and for empty input, 32 bytes written as 64 hex
// digits. The comparison is on text, so upper-case digits would fail although they spell the same
// digest. Empty input is hashed like any other and not refused.
TEST(Session, TokenDigestIsLowerCaseHexSha256) {
    EXPECT_EQ(identity::token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(identity::token_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The iterator is passed by reference and is left just past the code that was returned, so
// repeated calls walk the list once and give each known permission in turn.
TEST(Session, NextKnownPermissionSkipsUnknownCodes) {
    // Codes match exactly. The first call skips "bogus" and returns sell; the second skips "SELL"
    // for its case and " view_cost" for its leading space and returns manage_store; the third
    // skips "other" and runs out.
    const std::vector<std::string> codes = {"bogus", "sell", "SELL", " view_cost", "manage_store", "other"};
    auto it = codes.begin();
    EXPECT_EQ(identity::next_known_permission(it, codes.end()), Permission::sell);
    EXPECT_EQ(identity::next_known_permission(it, codes.end()), Permission::manage_store);
    EXPECT_EQ(identity::next_known_permission(it, codes.end()), std::nullopt);
    // nullopt comes with the iterator at the end, so a caller that loops until nullopt has gone
    // through the whole list.
    EXPECT_EQ(it, codes.end());
}

}  // namespace
}  // namespace tarvenel::store::http
