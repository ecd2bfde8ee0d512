/*
 * Thin HTTP handlers for the print log and for the printers that tills report. Codes are taken
 * from the path as plain text and passed on with the context's database and session, so finding
 * the store or till is left to the services. An error thrown by a service is not caught here and
 * leaves the handler as an exception.
 */
#include "printing/routes.hpp"

#include "http/context.hpp"
#include "printing/print_log.hpp"
#include "printing/till_printers.hpp"

namespace tarvenel::store::printing {

http::Reply record_print(http::Context& ctx) {
    const std::string store_code = ctx.path("store_code");
    const std::string till_code = ctx.path("till_code");
    const auto body = ctx.json<RecordPrint>();
    return http::Reply::json(log_print(ctx.db(), ctx.session(), store_code, till_code, body));
}

http::Reply list_print_log(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<PrintLogQuery>();
    // ordered_json keeps members in the order they are added, where nlohmann's default json sorts
    // them by name.
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_print_log(ctx.db(), ctx.session(), code, query)));
}

http::Reply report_till_printer(http::Context& ctx) {
    const std::string store_code = ctx.path("store_code");
    const std::string till_code = ctx.path("till_code");
    const auto body = ctx.json<ReportPrinter>();
    return http::Reply::json(save_till_printer(ctx.db(), ctx.session(), store_code, till_code, body));
}

http::Reply list_till_printers(http::Context& ctx) {
    const std::string code = ctx.path("code");
    return http::Reply::json(json::to_value<nlohmann::ordered_json>(load_store_printers(ctx.db(), ctx.session(), code)));
}

}  // namespace tarvenel::store::printing
