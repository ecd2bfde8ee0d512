#pragma once
// The handlers of the fiscal routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::fiscal {

http::Reply fiscal_catch_up(http::Context& ctx);
http::Reply run_fiscal_case(http::Context& ctx);
http::Reply run_fiscal_certification(http::Context& ctx);
http::Reply list_fiscal_cases(http::Context& ctx);
http::Reply reset_fiscal_cases(http::Context& ctx);
http::Reply fiscalise_bill(http::Context& ctx);
http::Reply test_fiscal_gateway(http::Context& ctx);
http::Reply record_irn(http::Context& ctx);
http::Reply export_fiscal_payloads(http::Context& ctx);
http::Reply get_fiscal_settings(http::Context& ctx);
http::Reply save_fiscal_settings(http::Context& ctx);
http::Reply save_fiscal_credential(http::Context& ctx);
http::Reply list_fiscal_transmissions(http::Context& ctx);

}  // namespace tarvenel::store::fiscal
