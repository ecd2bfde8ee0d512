// The API's route table, in registration order: one row per method and path. A module that
// builds a route declares its handler in its own header and puts the function into its row in
// place of nullptr; until then the row answers not_implemented.

#include "audit.hpp"
#include "elevation.hpp"
#include "health.hpp"
#include "numbering.hpp"
#include "profile.hpp"
#include "setup.hpp"
#include "sign_in.hpp"
#include "tills.hpp"
#include "users.hpp"
#include "tarvenel/store/http/router.hpp"
#include "tarvenel/store/server.hpp"

namespace tarvenel::store::http {

namespace {

using enum Method;
using enum Group;
using enum Body;

// clang-format off
const Route API_ROUTES[] = {
    // method, path, group, handler name, handler (nullptr: not built yet), body
    {GET,    "/v1/health",                                    public_,   "health",                    &health, none},
    {GET,    "/v1/stores/{code}/catalogue",                   public_,   "get_catalogue",             nullptr, none},
    {GET,    "/v1/stores/{code}/bootstrap",                   public_,   "get_bootstrap",             nullptr, none},
    {GET,    "/v1/stores/{code}/profile",                     public_,   "get_business_profile",      &get_business_profile, none},
    {GET,    "/v1/stores/{code}/logo",                        public_,   "get_store_logo",            &get_store_logo, none},
    {POST,   "/v1/auth/sign-in",                              public_,   "sign_in",                   &sign_in, json},
    {GET,    "/v1/setup",                                     public_,   "get_setup_state",           &get_setup_state, none},
    {POST,   "/v1/setup/demo",                                public_,   "install_demo_shop",         &install_demo_shop, none},
    {POST,   "/v1/setup/fresh",                               public_,   "set_up_fresh_shop",         &set_up_fresh_shop, json},
    {GET,    "/v1/drive/callback",                            public_,   "drive_callback",            nullptr, none},
    {POST,   "/v1/auth/sign-out",                             session,   "sign_out",                  &sign_out, none},
    {POST,   "/v1/auth/elevate",                              session,   "elevate",                   &elevate, json},
    {POST,   "/v1/audit",                                     session,   "record_audit_event",        &record_audit_event, json},
    {POST,   "/v1/bills",                                     session,   "create_bill",               nullptr, json},
    {GET,    "/v1/bills/{number}",                            session,   "get_bill",                  nullptr, none},
    {GET,    "/v1/bills/{number}/returnable",                 session,   "get_returnable_lines",      nullptr, none},
    {POST,   "/v1/bills/{number}/fiscalise",                  session,   "fiscalise_bill",            nullptr, none},
    {GET,    "/v1/tills/{store_code}/{till_code}/series",     session,   "get_till_series",           nullptr, none},
    {POST,   "/v1/shifts",                                    session,   "open_shift",                nullptr, json},
    {GET,    "/v1/tills/{store_code}/{till_code}/open-shift", session,   "get_open_shift",            nullptr, none},
    {PUT,    "/v1/tills/{store_code}/{till_code}/printer",    session,   "report_till_printer",       nullptr, json},
    {POST,   "/v1/tills/{store_code}/{till_code}/print-log",  session,   "record_print",              nullptr, json},
    {POST,   "/v1/shifts/{id}/movements",                     session,   "record_cash_movement",      nullptr, json},
    {GET,    "/v1/shifts/{id}/report",                        session,   "get_shift_report",          nullptr, none},
    {POST,   "/v1/shifts/{id}/close",                         session,   "close_shift",               nullptr, json},
    {GET,    "/v1/stores/{code}/customers",                   session,   "list_customers",            nullptr, none},
    {POST,   "/v1/stores/{code}/customers",                   session,   "create_customer",           nullptr, json},
    {PUT,    "/v1/customers/{id}",                            session,   "update_customer",           nullptr, json},
    {POST,   "/v1/customers/{id}/retire",                     session,   "retire_customer",           nullptr, none},
    {GET,    "/v1/customers/{id}/account",                    session,   "get_customer_account",      nullptr, none},
    {POST,   "/v1/stores/{code}/customers/{id}/payments",     session,   "record_customer_payment",   nullptr, json},
    {GET,    "/v1/stores/{code}/dashboard",                   session,   "get_dashboard",             nullptr, none},
    {GET,    "/v1/stores/{code}/documents",                   session,   "list_documents",            nullptr, none},
    {GET,    "/v1/stores/{code}/items",                       items,     "list_items",                nullptr, none},
    {POST,   "/v1/stores/{code}/items",                       items,     "create_item",               nullptr, json},
    {POST,   "/v1/stores/{code}/items/import",                items,     "import_items",              nullptr, json},
    {GET,    "/v1/stores/{code}/tax-classes",                 items,     "list_tax_classes",          nullptr, none},
    {PUT,    "/v1/items/{id}",                                items,     "update_item",               nullptr, json},
    {POST,   "/v1/items/{id}/price",                          items,     "change_item_price",         nullptr, json},
    {GET,    "/v1/items/{id}/price-history",                  items,     "get_price_history",         nullptr, none},
    {POST,   "/v1/items/{id}/retire",                         items,     "retire_item",               nullptr, none},
    {POST,   "/v1/stock/movements",                           items,     "record_stock_movements",    nullptr, json},
    {GET,    "/v1/stores/{code}/stock",                       items,     "list_stock_positions",      nullptr, none},
    {POST,   "/v1/stores/{code}/stocktake",                   items,     "record_stocktake",          nullptr, json},
    {GET,    "/v1/stores/{code}/reorder",                     items,     "reorder_suggestions",       nullptr, none},
    {GET,    "/v1/stores/{code}/stock/{sku}/movements",       items,     "list_item_movements",       nullptr, none},
    {GET,    "/v1/stores/{code}/categories",                  items,     "list_categories",           nullptr, none},
    {POST,   "/v1/stores/{code}/categories",                  items,     "create_category",           nullptr, json},
    {PUT,    "/v1/categories/{id}",                           items,     "update_category",           nullptr, json},
    {POST,   "/v1/categories/{id}/retire",                    items,     "retire_category",           nullptr, none},
    {GET,    "/v1/stores/{code}/promotions",                  items,     "list_promotions",           nullptr, none},
    {POST,   "/v1/stores/{code}/promotions",                  items,     "create_promotion",          nullptr, json},
    {PUT,    "/v1/promotions/{id}",                           items,     "update_promotion",          nullptr, json},
    {POST,   "/v1/promotions/{id}/retire",                    items,     "retire_promotion",          nullptr, none},
    {GET,    "/v1/stores/{code}/suppliers",                   suppliers, "list_suppliers",            nullptr, none},
    {POST,   "/v1/stores/{code}/suppliers",                   suppliers, "create_supplier",           nullptr, json},
    {PUT,    "/v1/suppliers/{id}",                            suppliers, "update_supplier",           nullptr, json},
    {POST,   "/v1/suppliers/{id}/retire",                     suppliers, "retire_supplier",           nullptr, none},
    {GET,    "/v1/suppliers/{id}/account",                    suppliers, "get_supplier_account",      nullptr, none},
    {POST,   "/v1/stores/{code}/suppliers/{id}/payments",     suppliers, "record_supplier_payment",   nullptr, json},
    {GET,    "/v1/stores/{code}/purchases",                   suppliers, "list_purchases",            nullptr, none},
    {POST,   "/v1/stores/{code}/purchases",                   suppliers, "create_purchase",           nullptr, json},
    {GET,    "/v1/purchases/{id}",                            suppliers, "get_purchase",              nullptr, none},
    {POST,   "/v1/purchases/{id}/receive",                    suppliers, "receive_purchase",          nullptr, none},
    {POST,   "/v1/purchases/{id}/cancel",                     suppliers, "cancel_purchase",           nullptr, none},
    {GET,    "/v1/purchases/{id}/returnable",                 suppliers, "get_returnable_purchase",   nullptr, none},
    {POST,   "/v1/purchases/{id}/return",                     suppliers, "return_purchase",           nullptr, json},
    {GET,    "/v1/stores/{code}/purchase-returns",            suppliers, "list_purchase_returns",     nullptr, none},
    {GET,    "/v1/stores/{code}/ledger",                      ledger,    "list_ledger_entries",       nullptr, none},
    {POST,   "/v1/stores/{code}/ledger",                      ledger,    "create_ledger_entry",       nullptr, json},
    {GET,    "/v1/stores/{code}/ledger/categories",           ledger,    "list_ledger_categories",    nullptr, none},
    {GET,    "/v1/stores/{code}/ledger/summary",              ledger,    "ledger_summary",            nullptr, none},
    {POST,   "/v1/ledger/{id}/void",                          ledger,    "void_ledger_entry",         nullptr, json},
    {GET,    "/v1/stores/{code}/shrinkage",                   ledger,    "shrinkage_report",          nullptr, none},
    {GET,    "/v1/stores/{code}/reports/vat",                 reports,   "vat_report",                nullptr, none},
    {GET,    "/v1/stores/{code}/reports/top-items",           reports,   "top_items_report",          nullptr, none},
    {GET,    "/v1/stores/{code}/reports/sales",               reports,   "sales_report",              nullptr, none},
    {GET,    "/v1/stores/{code}/reports/payments",            reports,   "payments_report",           nullptr, none},
    {GET,    "/v1/stores/{code}/reports/purchases",           reports,   "purchases_report",          nullptr, none},
    {GET,    "/v1/stores/{code}/lanes",                       reports,   "list_lanes",                nullptr, none},
    {GET,    "/v1/stores/{code}/printers",                    reports,   "list_till_printers",        nullptr, none},
    {GET,    "/v1/stores/{code}/print-log",                   reports,   "list_print_log",            nullptr, none},
    {GET,    "/v1/stores/{code}/audit",                       reports,   "list_audit_events",         &list_audit_events, none},
    {GET,    "/v1/stores/{code}/fiscal",                      store,     "get_fiscal_settings",       nullptr, none},
    {PUT,    "/v1/stores/{code}/fiscal",                      store,     "save_fiscal_settings",      nullptr, json},
    {PUT,    "/v1/stores/{code}/fiscal/credential",           store,     "save_fiscal_credential",    nullptr, json},
    {POST,   "/v1/stores/{code}/fiscal/test",                 store,     "test_fiscal_gateway",       nullptr, none},
    {POST,   "/v1/stores/{code}/fiscal/certify",              store,     "run_fiscal_certification",  nullptr, none},
    {GET,    "/v1/stores/{code}/fiscal/cases",                store,     "list_fiscal_cases",         nullptr, none},
    {POST,   "/v1/stores/{code}/fiscal/cases/reset",          store,     "reset_fiscal_cases",        nullptr, none},
    {POST,   "/v1/stores/{code}/fiscal/cases/{case}",         store,     "run_fiscal_case",           nullptr, none},
    {POST,   "/v1/stores/{code}/fiscal/catch-up",             store,     "fiscal_catch_up",           nullptr, none},
    {GET,    "/v1/stores/{code}/fiscal/payloads",             store,     "export_fiscal_payloads",    nullptr, none},
    {GET,    "/v1/stores/{code}/fiscal/transmissions",        store,     "list_fiscal_transmissions", nullptr, none},
    {POST,   "/v1/bills/{number}/fiscal/irn",                 store,     "record_irn",                nullptr, json},
    {GET,    "/v1/stores/{code}/tills",                       store,     "list_tills",                &list_tills, none},
    {POST,   "/v1/stores/{code}/tills",                       store,     "create_till",               &create_till, json},
    {PUT,    "/v1/stores/{code}/tills/{till_code}",           store,     "tills::update",             &tills::update, json},
    {GET,    "/v1/stores/{code}/numbering",                   store,     "get_numbering",             &get_numbering, none},
    {PUT,    "/v1/stores/{code}/numbering/invoice",           store,     "save_invoice_format",       &save_invoice_format, json},
    {PUT,    "/v1/stores/{code}/numbering/{document_type}",   store,     "save_number_format",        &save_number_format, json},
    {POST,   "/v1/tills/{store_code}/{till_code}/series",     store,     "raise_till_series",         &raise_till_series, json},
    {PUT,    "/v1/stores/{code}/profile",                     store,     "save_business_profile",     &save_business_profile, json},
    {PUT,    "/v1/stores/{code}/logo",                        store,     "set_store_logo",            &set_store_logo, raw},
    {DELETE, "/v1/stores/{code}/logo",                        store,     "delete_store_logo",         &delete_store_logo, none},
    {GET,    "/v1/stores/{code}/backups",                     store,     "get_backups",               nullptr, none},
    {POST,   "/v1/stores/{code}/backups",                     store,     "take_backup",               nullptr, none},
    {PUT,    "/v1/stores/{code}/backups/policy",              store,     "save_backup_policy",        nullptr, json},
    {GET,    "/v1/stores/{code}/backups/drive",               store,     "get_drive_status",          nullptr, none},
    {PUT,    "/v1/stores/{code}/backups/drive",               store,     "save_drive_policy",         nullptr, json},
    {DELETE, "/v1/stores/{code}/backups/drive",               store,     "disconnect_drive",          nullptr, none},
    {POST,   "/v1/stores/{code}/backups/drive/connect",       store,     "connect_drive",             nullptr, none},
    {GET,    "/v1/stores/{code}/backups/drive/files",         store,     "list_drive_backups",        nullptr, none},
    {POST,   "/v1/stores/{code}/backups/{name}/to-drive",     store,     "copy_backup_to_drive",      nullptr, none},
    {POST,   "/v1/stores/{code}/backups/{name}/restore",      store,     "restore_backup",            nullptr, json},
    {GET,    "/v1/stores/{code}/backups/{name}",              store,     "download_backup",           nullptr, none},
    {DELETE, "/v1/stores/{code}/backups/{name}",              store,     "delete_backup",             nullptr, none},
    {PUT,    "/v1/stores/{code}/backups/{name}/upload",       store,     "upload_backup",             nullptr, stream},
    {GET,    "/v1/stores/{code}/users",                       users,     "list_users",                &list_users, none},
    {POST,   "/v1/stores/{code}/users",                       users,     "create_user",               &create_user, json},
    {GET,    "/v1/stores/{code}/roles",                       users,     "list_roles",                &list_roles, none},
    {PUT,    "/v1/users/{id}",                                users,     "update_user",               &update_user, json},
    {POST,   "/v1/users/{id}/pin",                            users,     "reset_user_pin",            &reset_user_pin, json},
    {POST,   "/v1/users/{id}/unlock",                         users,     "unlock_user",               &unlock_user, json},
};
// clang-format on

}  // namespace

// The span views a static array whose paths and names are string literals, so it and any Route
// copied from it stay valid for the whole run. The group belongs to the row, not the path: GET on
// a store's profile is public while PUT on the same path is in the store group. Row order decides
// the order of methods in an Allow list, but not which pattern wins: "numbering/invoice" beats
// "numbering/{document_type}" wherever it stands. Rows with a parameter at the same place under
// the same prefix must give it the same name.
std::span<const Route> api_routes() { return API_ROUTES; }

std::shared_ptr<const Router> build_api_router(const AppState& state) { return build_router(state, api_routes()); }

}  // namespace tarvenel::store::http
