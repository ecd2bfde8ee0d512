#include "printing/routes.hpp"

#include "http/context.hpp"
#include "printing/print_log.hpp"
#include "printing/till_printers.hpp"

namespace tarvenel::store::printing {

http::Reply record_print(http::Context& ctx) {
    const std::string store_code = ctx.path("store_code");
    const std::string till_code = ctx.path("till_code");
    const auto body = ctx.json<RecordPrint>();
    return http::Reply::json(write_print_log_entry(log_print(ctx.db(), ctx.session(), store_code, till_code, body)));
}

http::Reply list_print_log(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<PrintLogQuery>();
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : load_print_log(ctx.db(), ctx.session(), code, query))
        out.push_back(write_print_log_entry(entry));
    return http::Reply::json(out);
}

http::Reply report_till_printer(http::Context& ctx) {
    const std::string store_code = ctx.path("store_code");
    const std::string till_code = ctx.path("till_code");
    const auto body = ctx.json<ReportPrinter>();
    return http::Reply::json(
        write_till_printer(save_till_printer(ctx.db(), ctx.session(), store_code, till_code, body)));
}

http::Reply list_till_printers(http::Context& ctx) {
    auto out = nlohmann::ordered_json::array();
    const std::string code = ctx.path("code");
    for (const auto& row : load_store_printers(ctx.db(), ctx.session(), code)) out.push_back(write_till_printer(row));
    return http::Reply::json(out);
}

}  // namespace tarvenel::store::printing
