// The API's route table, in registration order: one row per method and path, each naming the
// handler that its module declares in its own header.

#include "api/routes.hpp"

#include "api/health.hpp"
#include "audit/audit.hpp"
#include "backup/backup.hpp"
#include "backup/drive/drive.hpp"
#include "catalogue/catalogue.hpp"
#include "fiscal/catch_up.hpp"
#include "fiscal/certify.hpp"
#include "fiscal/fiscalise.hpp"
#include "fiscal/irn.hpp"
#include "fiscal/payloads.hpp"
#include "fiscal/settings.hpp"
#include "fiscal/transmissions.hpp"
#include "identity/elevation.hpp"
#include "identity/session_check.hpp"
#include "identity/sign_in.hpp"
#include "identity/users.hpp"
#include "ledger/ledger.hpp"
#include "parties/accounts.hpp"
#include "parties/customers.hpp"
#include "parties/suppliers.hpp"
#include "printing/print_log.hpp"
#include "printing/till_printers.hpp"
#include "purchasing/purchases.hpp"
#include "purchasing/returns.hpp"
#include "reports/reports.hpp"
#include "sales/bills.hpp"
#include "setup/numbering.hpp"
#include "setup/profile.hpp"
#include "setup/setup.hpp"
#include "setup/tills.hpp"
#include "shifts/shifts.hpp"
#include "stock/movements.hpp"
#include "stock/positions.hpp"
#include "stock/reports.hpp"
#include "stock/stocktake.hpp"

namespace tarvenel::store::api {

namespace {

using namespace http;
using namespace audit;
using namespace backup;
using namespace backup::drive;
using namespace catalogue;
using namespace fiscal;
using namespace identity;
using namespace ledger;
using namespace parties;
using namespace printing;
using namespace purchasing;
using namespace reports;
using namespace sales;
using namespace setup;
using namespace shifts;
using namespace stock;

// The handler's name as the table shows it, and the function.
#define HANDLER(fn) #fn, &fn

using enum Method;
using enum Group;
using enum Body;

// clang-format off
const Route API_ROUTES[] = {
    // method, path, group, handler, body
    {GET,    "/v1/health",                                    public_,   HANDLER(health),                    none, Runs::io, Gate::free},
    {GET,    "/v1/stores/{code}/catalogue",                   public_,   HANDLER(get_catalogue),             none},
    {GET,    "/v1/stores/{code}/bootstrap",                   public_,   HANDLER(get_bootstrap),             none},
    {GET,    "/v1/stores/{code}/profile",                     public_,   HANDLER(get_business_profile),      none},
    {GET,    "/v1/stores/{code}/logo",                        public_,   HANDLER(get_store_logo),            none},
    {POST,   "/v1/auth/sign-in",                              public_,   HANDLER(sign_in),                   json},
    {GET,    "/v1/setup",                                     public_,   HANDLER(get_setup_state),           none},
    {POST,   "/v1/setup/demo",                                public_,   HANDLER(install_demo_shop),         none},
    {POST,   "/v1/setup/fresh",                               public_,   HANDLER(set_up_fresh_shop),         json},
    {GET,    "/v1/drive/callback",                            public_,   HANDLER(drive_callback),            none},
    {POST,   "/v1/auth/sign-out",                             session,   HANDLER(sign_out),                  none},
    {POST,   "/v1/auth/elevate",                              session,   HANDLER(elevate),                   json},
    {POST,   "/v1/audit",                                     session,   HANDLER(record_audit_event),        json},
    {POST,   "/v1/bills",                                     session,   HANDLER(create_bill),               json},
    {GET,    "/v1/bills/{number}",                            session,   HANDLER(get_bill),                  none},
    {GET,    "/v1/bills/{number}/returnable",                 session,   HANDLER(get_returnable_lines),      none},
    {POST,   "/v1/bills/{number}/fiscalise",                  session,   HANDLER(fiscalise_bill),            none},
    {GET,    "/v1/tills/{store_code}/{till_code}/series",     session,   HANDLER(get_till_series),           none},
    {POST,   "/v1/shifts",                                    session,   HANDLER(open_shift),                json},
    {GET,    "/v1/tills/{store_code}/{till_code}/open-shift", session,   HANDLER(get_open_shift),            none},
    {PUT,    "/v1/tills/{store_code}/{till_code}/printer",    session,   HANDLER(report_till_printer),       json},
    {POST,   "/v1/tills/{store_code}/{till_code}/print-log",  session,   HANDLER(record_print),              json},
    {POST,   "/v1/shifts/{id}/movements",                     session,   HANDLER(record_cash_movement),      json},
    {GET,    "/v1/shifts/{id}/report",                        session,   HANDLER(get_shift_report),          none},
    {POST,   "/v1/shifts/{id}/close",                         session,   HANDLER(close_shift),               json},
    {GET,    "/v1/stores/{code}/customers",                   session,   HANDLER(list_customers),            none},
    {POST,   "/v1/stores/{code}/customers",                   session,   HANDLER(create_customer),           json},
    {PUT,    "/v1/customers/{id}",                            session,   HANDLER(update_customer),           json},
    {POST,   "/v1/customers/{id}/retire",                     session,   HANDLER(retire_customer),           none},
    {GET,    "/v1/customers/{id}/account",                    session,   HANDLER(get_customer_account),      none},
    {POST,   "/v1/stores/{code}/customers/{id}/payments",     session,   HANDLER(record_customer_payment),   json},
    {GET,    "/v1/stores/{code}/dashboard",                   session,   HANDLER(get_dashboard),             none},
    {GET,    "/v1/stores/{code}/documents",                   session,   HANDLER(list_documents),            none},
    {GET,    "/v1/stores/{code}/items",                       items,     HANDLER(list_items),                none},
    {POST,   "/v1/stores/{code}/items",                       items,     HANDLER(create_item),               json},
    {POST,   "/v1/stores/{code}/items/import",                items,     HANDLER(import_items),              json},
    {GET,    "/v1/stores/{code}/tax-classes",                 items,     HANDLER(list_tax_classes),          none},
    {PUT,    "/v1/items/{id}",                                items,     HANDLER(update_item),               json},
    {POST,   "/v1/items/{id}/price",                          items,     HANDLER(change_item_price),         json},
    {GET,    "/v1/items/{id}/price-history",                  items,     HANDLER(get_price_history),         none},
    {POST,   "/v1/items/{id}/retire",                         items,     HANDLER(retire_item),               none},
    {POST,   "/v1/stock/movements",                           items,     HANDLER(record_stock_movements),    json},
    {GET,    "/v1/stores/{code}/stock",                       items,     HANDLER(list_stock_positions),      none},
    {POST,   "/v1/stores/{code}/stocktake",                   items,     HANDLER(record_stocktake),          json},
    {GET,    "/v1/stores/{code}/reorder",                     items,     HANDLER(reorder_suggestions),       none},
    {GET,    "/v1/stores/{code}/stock/{sku}/movements",       items,     HANDLER(list_item_movements),       none},
    {GET,    "/v1/stores/{code}/categories",                  items,     HANDLER(list_categories),           none},
    {POST,   "/v1/stores/{code}/categories",                  items,     HANDLER(create_category),           json},
    {PUT,    "/v1/categories/{id}",                           items,     HANDLER(update_category),           json},
    {POST,   "/v1/categories/{id}/retire",                    items,     HANDLER(retire_category),           none},
    {GET,    "/v1/stores/{code}/promotions",                  items,     HANDLER(list_promotions),           none},
    {POST,   "/v1/stores/{code}/promotions",                  items,     HANDLER(create_promotion),          json},
    {PUT,    "/v1/promotions/{id}",                           items,     HANDLER(update_promotion),          json},
    {POST,   "/v1/promotions/{id}/retire",                    items,     HANDLER(retire_promotion),          none},
    {GET,    "/v1/stores/{code}/suppliers",                   suppliers, HANDLER(list_suppliers),            none},
    {POST,   "/v1/stores/{code}/suppliers",                   suppliers, HANDLER(create_supplier),           json},
    {PUT,    "/v1/suppliers/{id}",                            suppliers, HANDLER(update_supplier),           json},
    {POST,   "/v1/suppliers/{id}/retire",                     suppliers, HANDLER(retire_supplier),           none},
    {GET,    "/v1/suppliers/{id}/account",                    suppliers, HANDLER(get_supplier_account),      none},
    {POST,   "/v1/stores/{code}/suppliers/{id}/payments",     suppliers, HANDLER(record_supplier_payment),   json},
    {GET,    "/v1/stores/{code}/purchases",                   suppliers, HANDLER(list_purchases),            none},
    {POST,   "/v1/stores/{code}/purchases",                   suppliers, HANDLER(create_purchase),           json},
    {GET,    "/v1/purchases/{id}",                            suppliers, HANDLER(get_purchase),              none},
    {POST,   "/v1/purchases/{id}/receive",                    suppliers, HANDLER(receive_purchase),          none},
    {POST,   "/v1/purchases/{id}/cancel",                     suppliers, HANDLER(cancel_purchase),           none},
    {GET,    "/v1/purchases/{id}/returnable",                 suppliers, HANDLER(get_returnable_purchase),   none},
    {POST,   "/v1/purchases/{id}/return",                     suppliers, HANDLER(return_purchase),           json},
    {GET,    "/v1/stores/{code}/purchase-returns",            suppliers, HANDLER(list_purchase_returns),     none},
    {GET,    "/v1/stores/{code}/ledger",                      ledger,    HANDLER(list_ledger_entries),       none},
    {POST,   "/v1/stores/{code}/ledger",                      ledger,    HANDLER(create_ledger_entry),       json},
    {GET,    "/v1/stores/{code}/ledger/categories",           ledger,    HANDLER(list_ledger_categories),    none},
    {GET,    "/v1/stores/{code}/ledger/summary",              ledger,    HANDLER(ledger_summary),            none},
    {POST,   "/v1/ledger/{id}/void",                          ledger,    HANDLER(void_ledger_entry),         json},
    {GET,    "/v1/stores/{code}/shrinkage",                   ledger,    HANDLER(shrinkage_report),          none},
    {GET,    "/v1/stores/{code}/reports/vat",                 reports,   HANDLER(vat_report),                none},
    {GET,    "/v1/stores/{code}/reports/top-items",           reports,   HANDLER(top_items_report),          none},
    {GET,    "/v1/stores/{code}/reports/sales",               reports,   HANDLER(sales_report),              none},
    {GET,    "/v1/stores/{code}/reports/payments",            reports,   HANDLER(payments_report),           none},
    {GET,    "/v1/stores/{code}/reports/purchases",           reports,   HANDLER(purchases_report),          none},
    {GET,    "/v1/stores/{code}/lanes",                       reports,   HANDLER(list_lanes),                none},
    {GET,    "/v1/stores/{code}/printers",                    reports,   HANDLER(list_till_printers),        none},
    {GET,    "/v1/stores/{code}/print-log",                   reports,   HANDLER(list_print_log),            none},
    {GET,    "/v1/stores/{code}/audit",                       reports,   HANDLER(list_audit_events),         none},
    {GET,    "/v1/stores/{code}/fiscal",                      store,     HANDLER(get_fiscal_settings),       none},
    {PUT,    "/v1/stores/{code}/fiscal",                      store,     HANDLER(save_fiscal_settings),      json},
    {PUT,    "/v1/stores/{code}/fiscal/credential",           store,     HANDLER(save_fiscal_credential),    json},
    {POST,   "/v1/stores/{code}/fiscal/test",                 store,     HANDLER(test_fiscal_gateway),       none},
    {POST,   "/v1/stores/{code}/fiscal/certify",              store,     HANDLER(run_fiscal_certification),  none},
    {GET,    "/v1/stores/{code}/fiscal/cases",                store,     HANDLER(list_fiscal_cases),         none},
    {POST,   "/v1/stores/{code}/fiscal/cases/reset",          store,     HANDLER(reset_fiscal_cases),        none},
    {POST,   "/v1/stores/{code}/fiscal/cases/{case}",         store,     HANDLER(run_fiscal_case),           none},
    {POST,   "/v1/stores/{code}/fiscal/catch-up",             store,     HANDLER(fiscal_catch_up),           none},
    {GET,    "/v1/stores/{code}/fiscal/payloads",             store,     HANDLER(export_fiscal_payloads),    none},
    {GET,    "/v1/stores/{code}/fiscal/transmissions",        store,     HANDLER(list_fiscal_transmissions), none},
    {POST,   "/v1/bills/{number}/fiscal/irn",                 store,     HANDLER(record_irn),                json},
    {GET,    "/v1/stores/{code}/tills",                       store,     HANDLER(list_tills),                none},
    {POST,   "/v1/stores/{code}/tills",                       store,     HANDLER(create_till),               json},
    {PUT,    "/v1/stores/{code}/tills/{till_code}",           store,     HANDLER(tills::update),             json},
    {GET,    "/v1/stores/{code}/numbering",                   store,     HANDLER(get_numbering),             none},
    {PUT,    "/v1/stores/{code}/numbering/invoice",           store,     HANDLER(save_invoice_format),       json},
    {PUT,    "/v1/stores/{code}/numbering/{document_type}",   store,     HANDLER(save_number_format),        json},
    {POST,   "/v1/tills/{store_code}/{till_code}/series",     store,     HANDLER(raise_till_series),         json},
    {PUT,    "/v1/stores/{code}/profile",                     store,     HANDLER(save_business_profile),     json},
    {PUT,    "/v1/stores/{code}/logo",                        store,     HANDLER(set_store_logo),            raw},
    {DELETE, "/v1/stores/{code}/logo",                        store,     HANDLER(delete_store_logo),         none},
    {GET,    "/v1/stores/{code}/backups",                     store,     HANDLER(get_backups),               none},
    {POST,   "/v1/stores/{code}/backups",                     store,     HANDLER(take_backup),               none},
    {PUT,    "/v1/stores/{code}/backups/policy",              store,     HANDLER(save_backup_policy),        json},
    {GET,    "/v1/stores/{code}/backups/drive",               store,     HANDLER(get_drive_status),          none},
    {PUT,    "/v1/stores/{code}/backups/drive",               store,     HANDLER(save_drive_policy),         json},
    {DELETE, "/v1/stores/{code}/backups/drive",               store,     HANDLER(disconnect_drive),          none},
    {POST,   "/v1/stores/{code}/backups/drive/connect",       store,     HANDLER(connect_drive),             none},
    {GET,    "/v1/stores/{code}/backups/drive/files",         store,     HANDLER(list_drive_backups),        none},
    {POST,   "/v1/stores/{code}/backups/{name}/to-drive",     store,     HANDLER(copy_backup_to_drive),      none},
    {POST,   "/v1/stores/{code}/backups/{name}/restore",      store,     HANDLER(restore_backup),            json, Runs::blocking, Gate::owner},
    {GET,    "/v1/stores/{code}/backups/{name}",              store,     HANDLER(download_backup),           none},
    {DELETE, "/v1/stores/{code}/backups/{name}",              store,     HANDLER(delete_backup),             none},
    {PUT,    "/v1/stores/{code}/backups/{name}/upload",       store,     HANDLER(upload_backup),             stream},
    {GET,    "/v1/stores/{code}/users",                       users,     HANDLER(list_users),                none},
    {POST,   "/v1/stores/{code}/users",                       users,     HANDLER(create_user),               json},
    {GET,    "/v1/stores/{code}/roles",                       users,     HANDLER(list_roles),                none},
    {PUT,    "/v1/users/{id}",                                users,     HANDLER(update_user),               json},
    {POST,   "/v1/users/{id}/pin",                            users,     HANDLER(reset_user_pin),            json},
    {POST,   "/v1/users/{id}/unlock",                         users,     HANDLER(unlock_user),               json},
};
// clang-format on

#undef HANDLER

}  // namespace

std::span<const http::Route> api_routes() { return API_ROUTES; }

std::shared_ptr<const http::Router> build_api_router(const AppState& state) {
    return http::build_router(state, api_routes(), &identity::require_session);
}

}  // namespace tarvenel::store::api
