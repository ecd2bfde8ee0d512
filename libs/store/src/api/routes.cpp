// The API's route table, in registration order: one row per method and path, each naming the
// handler that its module declares in its routes header, by its namespace.

#include "api/routes.hpp"

#include "api/health.hpp"
#include "audit/routes.hpp"
#include "backup/routes.hpp"
#include "catalogue/routes.hpp"
#include "fiscal/routes.hpp"
#include "http/router.hpp"
#include "identity/routes.hpp"
#include "identity/session_check.hpp"
#include "ledger/routes.hpp"
#include "parties/routes.hpp"
#include "printing/routes.hpp"
#include "purchasing/routes.hpp"
#include "reports/routes.hpp"
#include "sales/routes.hpp"
#include "setup/routes.hpp"
#include "shifts/routes.hpp"
#include "stock/routes.hpp"

namespace tarvenel::store::api {

namespace {

using namespace http;

// The handler's name as the table shows it, and the function.
#define HANDLER(ns, fn) #fn, &ns::fn

using enum Method;
using enum Group;
using enum Body;

// clang-format off
const Route API_ROUTES[] = {
    // method, path, group, handler, body
    {GET,    "/v1/health",                                    public_,   HANDLER(api, health),                    none, Runs::io, Gate::free},
    {GET,    "/v1/stores/{code}/catalogue",                   public_,   HANDLER(catalogue, get_catalogue),             none},
    {GET,    "/v1/stores/{code}/bootstrap",                   public_,   HANDLER(catalogue, get_bootstrap),             none},
    {GET,    "/v1/stores/{code}/profile",                     public_,   HANDLER(setup, get_business_profile),      none},
    {GET,    "/v1/stores/{code}/logo",                        public_,   HANDLER(setup, get_store_logo),            none},
    {POST,   "/v1/auth/sign-in",                              public_,   HANDLER(identity, sign_in),                   json, Runs::password_check},
    {GET,    "/v1/setup",                                     public_,   HANDLER(setup, get_setup_state),           none},
    {POST,   "/v1/setup/demo",                                public_,   HANDLER(setup, install_demo_shop),         none},
    {POST,   "/v1/setup/fresh",                               public_,   HANDLER(setup, set_up_fresh_shop),         json},
    {GET,    "/v1/drive/callback",                            public_,   HANDLER(backup::drive, drive_callback),            none},
    {POST,   "/v1/auth/sign-out",                             session,   HANDLER(identity, sign_out),                  none},
    {POST,   "/v1/auth/elevate",                              session,   HANDLER(identity, elevate),                   json, Runs::password_check},
    {POST,   "/v1/audit",                                     session,   HANDLER(audit, record_audit_event),        json},
    {POST,   "/v1/bills",                                     session,   HANDLER(sales, create_bill),               json},
    {GET,    "/v1/bills/{number}",                            session,   HANDLER(sales, get_bill),                  none},
    {GET,    "/v1/bills/{number}/returnable",                 session,   HANDLER(sales, get_returnable_lines),      none},
    {POST,   "/v1/bills/{number}/fiscalise",                  session,   HANDLER(fiscal, fiscalise_bill),            none},
    {GET,    "/v1/tills/{store_code}/{till_code}/series",     session,   HANDLER(sales, get_till_series),           none},
    {POST,   "/v1/shifts",                                    session,   HANDLER(shifts, open_shift),                json},
    {GET,    "/v1/tills/{store_code}/{till_code}/open-shift", session,   HANDLER(shifts, get_open_shift),            none},
    {PUT,    "/v1/tills/{store_code}/{till_code}/printer",    session,   HANDLER(printing, report_till_printer),       json},
    {POST,   "/v1/tills/{store_code}/{till_code}/print-log",  session,   HANDLER(printing, record_print),              json},
    {POST,   "/v1/shifts/{id}/movements",                     session,   HANDLER(shifts, record_cash_movement),      json},
    {GET,    "/v1/shifts/{id}/report",                        session,   HANDLER(shifts, get_shift_report),          none},
    {POST,   "/v1/shifts/{id}/close",                         session,   HANDLER(shifts, close_shift),               json},
    {GET,    "/v1/stores/{code}/customers",                   session,   HANDLER(parties, list_customers),            none},
    {POST,   "/v1/stores/{code}/customers",                   session,   HANDLER(parties, create_customer),           json},
    {PUT,    "/v1/customers/{id}",                            session,   HANDLER(parties, update_customer),           json},
    {POST,   "/v1/customers/{id}/retire",                     session,   HANDLER(parties, retire_customer),           none},
    {GET,    "/v1/customers/{id}/account",                    session,   HANDLER(parties, get_customer_account),      none},
    {POST,   "/v1/stores/{code}/customers/{id}/payments",     session,   HANDLER(parties, record_customer_payment),   json},
    {GET,    "/v1/stores/{code}/dashboard",                   session,   HANDLER(reports, get_dashboard),             none},
    {GET,    "/v1/stores/{code}/documents",                   session,   HANDLER(reports, list_documents),            none},
    {GET,    "/v1/stores/{code}/items",                       items,     HANDLER(catalogue, list_items),                none},
    {POST,   "/v1/stores/{code}/items",                       items,     HANDLER(catalogue, create_item),               json},
    {POST,   "/v1/stores/{code}/items/import",                items,     HANDLER(catalogue, import_items),              json},
    {GET,    "/v1/stores/{code}/tax-classes",                 items,     HANDLER(catalogue, list_tax_classes),          none},
    {PUT,    "/v1/items/{id}",                                items,     HANDLER(catalogue, update_item),               json},
    {POST,   "/v1/items/{id}/price",                          items,     HANDLER(catalogue, change_item_price),         json},
    {GET,    "/v1/items/{id}/price-history",                  items,     HANDLER(catalogue, get_price_history),         none},
    {POST,   "/v1/items/{id}/retire",                         items,     HANDLER(catalogue, retire_item),               none},
    {POST,   "/v1/stock/movements",                           items,     HANDLER(stock, record_stock_movements),    json},
    {GET,    "/v1/stores/{code}/stock",                       items,     HANDLER(stock, list_stock_positions),      none},
    {POST,   "/v1/stores/{code}/stocktake",                   items,     HANDLER(stock, record_stocktake),          json},
    {GET,    "/v1/stores/{code}/reorder",                     items,     HANDLER(stock, reorder_suggestions),       none},
    {GET,    "/v1/stores/{code}/stock/{sku}/movements",       items,     HANDLER(stock, list_item_movements),       none},
    {GET,    "/v1/stores/{code}/categories",                  items,     HANDLER(catalogue, list_categories),           none},
    {POST,   "/v1/stores/{code}/categories",                  items,     HANDLER(catalogue, create_category),           json},
    {PUT,    "/v1/categories/{id}",                           items,     HANDLER(catalogue, update_category),           json},
    {POST,   "/v1/categories/{id}/retire",                    items,     HANDLER(catalogue, retire_category),           none},
    {GET,    "/v1/stores/{code}/promotions",                  items,     HANDLER(catalogue, list_promotions),           none},
    {POST,   "/v1/stores/{code}/promotions",                  items,     HANDLER(catalogue, create_promotion),          json},
    {PUT,    "/v1/promotions/{id}",                           items,     HANDLER(catalogue, update_promotion),          json},
    {POST,   "/v1/promotions/{id}/retire",                    items,     HANDLER(catalogue, retire_promotion),          none},
    {GET,    "/v1/stores/{code}/suppliers",                   suppliers, HANDLER(parties, list_suppliers),            none},
    {POST,   "/v1/stores/{code}/suppliers",                   suppliers, HANDLER(parties, create_supplier),           json},
    {PUT,    "/v1/suppliers/{id}",                            suppliers, HANDLER(parties, update_supplier),           json},
    {POST,   "/v1/suppliers/{id}/retire",                     suppliers, HANDLER(parties, retire_supplier),           none},
    {GET,    "/v1/suppliers/{id}/account",                    suppliers, HANDLER(parties, get_supplier_account),      none},
    {POST,   "/v1/stores/{code}/suppliers/{id}/payments",     suppliers, HANDLER(parties, record_supplier_payment),   json},
    {GET,    "/v1/stores/{code}/purchases",                   suppliers, HANDLER(purchasing, list_purchases),            none},
    {POST,   "/v1/stores/{code}/purchases",                   suppliers, HANDLER(purchasing, create_purchase),           json},
    {GET,    "/v1/purchases/{id}",                            suppliers, HANDLER(purchasing, get_purchase),              none},
    {POST,   "/v1/purchases/{id}/receive",                    suppliers, HANDLER(purchasing, receive_purchase),          none},
    {POST,   "/v1/purchases/{id}/cancel",                     suppliers, HANDLER(purchasing, cancel_purchase),           none},
    {GET,    "/v1/purchases/{id}/returnable",                 suppliers, HANDLER(purchasing, get_returnable_purchase),   none},
    {POST,   "/v1/purchases/{id}/return",                     suppliers, HANDLER(purchasing, return_purchase),           json},
    {GET,    "/v1/stores/{code}/purchase-returns",            suppliers, HANDLER(purchasing, list_purchase_returns),     none},
    {GET,    "/v1/stores/{code}/ledger",                      ledger,    HANDLER(ledger, list_ledger_entries),       none},
    {POST,   "/v1/stores/{code}/ledger",                      ledger,    HANDLER(ledger, create_ledger_entry),       json},
    {GET,    "/v1/stores/{code}/ledger/categories",           ledger,    HANDLER(ledger, list_ledger_categories),    none},
    {GET,    "/v1/stores/{code}/ledger/summary",              ledger,    HANDLER(ledger, ledger_summary),            none},
    {POST,   "/v1/ledger/{id}/void",                          ledger,    HANDLER(ledger, void_ledger_entry),         json},
    {GET,    "/v1/stores/{code}/shrinkage",                   ledger,    HANDLER(stock, shrinkage_report),          none},
    {GET,    "/v1/stores/{code}/reports/vat",                 reports,   HANDLER(reports, vat_report),                none},
    {GET,    "/v1/stores/{code}/reports/top-items",           reports,   HANDLER(reports, top_items_report),          none},
    {GET,    "/v1/stores/{code}/reports/sales",               reports,   HANDLER(reports, sales_report),              none},
    {GET,    "/v1/stores/{code}/reports/payments",            reports,   HANDLER(reports, payments_report),           none},
    {GET,    "/v1/stores/{code}/reports/purchases",           reports,   HANDLER(reports, purchases_report),          none},
    {GET,    "/v1/stores/{code}/lanes",                       reports,   HANDLER(reports, list_lanes),                none},
    {GET,    "/v1/stores/{code}/printers",                    reports,   HANDLER(printing, list_till_printers),        none},
    {GET,    "/v1/stores/{code}/print-log",                   reports,   HANDLER(printing, list_print_log),            none},
    {GET,    "/v1/stores/{code}/audit",                       reports,   HANDLER(audit, list_audit_events),         none},
    {GET,    "/v1/stores/{code}/fiscal",                      store,     HANDLER(fiscal, get_fiscal_settings),       none},
    {PUT,    "/v1/stores/{code}/fiscal",                      store,     HANDLER(fiscal, save_fiscal_settings),      json},
    {PUT,    "/v1/stores/{code}/fiscal/credential",           store,     HANDLER(fiscal, save_fiscal_credential),    json},
    {POST,   "/v1/stores/{code}/fiscal/test",                 store,     HANDLER(fiscal, test_fiscal_gateway),       none},
    {POST,   "/v1/stores/{code}/fiscal/certify",              store,     HANDLER(fiscal, run_fiscal_certification),  none},
    {GET,    "/v1/stores/{code}/fiscal/cases",                store,     HANDLER(fiscal, list_fiscal_cases),         none},
    {POST,   "/v1/stores/{code}/fiscal/cases/reset",          store,     HANDLER(fiscal, reset_fiscal_cases),        none},
    {POST,   "/v1/stores/{code}/fiscal/cases/{case}",         store,     HANDLER(fiscal, run_fiscal_case),           none},
    {POST,   "/v1/stores/{code}/fiscal/catch-up",             store,     HANDLER(fiscal, fiscal_catch_up),           none},
    {GET,    "/v1/stores/{code}/fiscal/payloads",             store,     HANDLER(fiscal, export_fiscal_payloads),    none},
    {GET,    "/v1/stores/{code}/fiscal/transmissions",        store,     HANDLER(fiscal, list_fiscal_transmissions), none},
    {POST,   "/v1/bills/{number}/fiscal/irn",                 store,     HANDLER(fiscal, record_irn),                json},
    {GET,    "/v1/stores/{code}/tills",                       store,     HANDLER(setup, list_tills),                none},
    {POST,   "/v1/stores/{code}/tills",                       store,     HANDLER(setup, create_till),               json},
    {PUT,    "/v1/stores/{code}/tills/{till_code}",           store,     "tills::update", &setup::tills::update,    json},
    {GET,    "/v1/stores/{code}/numbering",                   store,     HANDLER(setup, get_numbering),             none},
    {PUT,    "/v1/stores/{code}/numbering/invoice",           store,     HANDLER(setup, save_invoice_format),       json},
    {PUT,    "/v1/stores/{code}/numbering/{document_type}",   store,     HANDLER(setup, save_number_format),        json},
    {POST,   "/v1/tills/{store_code}/{till_code}/series",     store,     HANDLER(setup, raise_till_series),         json},
    {PUT,    "/v1/stores/{code}/profile",                     store,     HANDLER(setup, save_business_profile),     json},
    {PUT,    "/v1/stores/{code}/logo",                        store,     HANDLER(setup, set_store_logo),            raw},
    {DELETE, "/v1/stores/{code}/logo",                        store,     HANDLER(setup, delete_store_logo),         none},
    {GET,    "/v1/stores/{code}/backups",                     store,     HANDLER(backup, get_backups),               none},
    {POST,   "/v1/stores/{code}/backups",                     store,     HANDLER(backup, take_backup),               none},
    {PUT,    "/v1/stores/{code}/backups/policy",              store,     HANDLER(backup, save_backup_policy),        json},
    {GET,    "/v1/stores/{code}/backups/drive",               store,     HANDLER(backup::drive, get_drive_status),          none},
    {PUT,    "/v1/stores/{code}/backups/drive",               store,     HANDLER(backup::drive, save_drive_policy),         json},
    {DELETE, "/v1/stores/{code}/backups/drive",               store,     HANDLER(backup::drive, disconnect_drive),          none},
    {POST,   "/v1/stores/{code}/backups/drive/connect",       store,     HANDLER(backup::drive, connect_drive),             none},
    {GET,    "/v1/stores/{code}/backups/drive/files",         store,     HANDLER(backup::drive, list_drive_backups),        none},
    {POST,   "/v1/stores/{code}/backups/{name}/to-drive",     store,     HANDLER(backup::drive, copy_backup_to_drive),      none},
    {POST,   "/v1/stores/{code}/backups/{name}/restore",      store,     HANDLER(backup, restore_backup),            json, Runs::blocking, Gate::owner},
    {GET,    "/v1/stores/{code}/backups/{name}",              store,     HANDLER(backup, download_backup),           none},
    {DELETE, "/v1/stores/{code}/backups/{name}",              store,     HANDLER(backup, delete_backup),             none},
    {PUT,    "/v1/stores/{code}/backups/{name}/upload",       store,     HANDLER(backup, upload_backup),             stream},
    {GET,    "/v1/stores/{code}/users",                       users,     HANDLER(identity, list_users),                none},
    {POST,   "/v1/stores/{code}/users",                       users,     HANDLER(identity, create_user),               json},
    {GET,    "/v1/stores/{code}/roles",                       users,     HANDLER(identity, list_roles),                none},
    {PUT,    "/v1/users/{id}",                                users,     HANDLER(identity, update_user),               json},
    {POST,   "/v1/users/{id}/pin",                            users,     HANDLER(identity, reset_user_pin),            json},
    {POST,   "/v1/users/{id}/unlock",                         users,     HANDLER(identity, unlock_user),               json},
};
// clang-format on

#undef HANDLER

}  // namespace

// The span views API_ROUTES itself and copies no rows. The table has static storage, so a caller
// may keep the view for as long as the process runs, and the const element type stops it from
// changing a row. The length comes from the array's type, so a row added to the table is in the
// span with no count to update. Order carries over too: POST /v1/stores/{code}/fiscal/cases/reset
// fits both its own row and the later one ending in {case}, and the span yields the literal row
// first. PUT numbering/invoice likewise comes before numbering/{document_type}.
std::span<const http::Route> api_routes() { return API_ROUTES; }

// Joins three things that are otherwise kept apart: the shared state, the route table and the
// session check. Nothing is cached here, so each call goes through build_router again; a caller
// that wants one router for several users should keep the returned pointer and share it. The
// pointer is to a const Router, so its holders cannot alter the routes through it, and the router
// lives until the last of them lets go.
std::shared_ptr<const http::Router> build_api_router(const AppState& state) {
    // The table goes in as a view, which stays valid even if it is held after this call, because
    // the rows outlive it. The session check goes in as a function address and is not run here: no
    // request exists yet at this point. Passing it as an argument means that the choice of check
    // is made on this line, while each row states only its group, such as public_ for sign-in and
    // session for sign-out. A row put in the wrong group is therefore not corrected here, since
    // the rows are handed on exactly as written.
    return http::build_router(state, api_routes(), &identity::require_session);
}

}  // namespace tarvenel::store::api
