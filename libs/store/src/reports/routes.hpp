#pragma once
// The handlers of the reports routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::reports {

http::Reply sales_report(http::Context& ctx);
http::Reply payments_report(http::Context& ctx);
http::Reply top_items_report(http::Context& ctx);
http::Reply vat_report(http::Context& ctx);
http::Reply purchases_report(http::Context& ctx);
http::Reply list_documents(http::Context& ctx);
http::Reply get_dashboard(http::Context& ctx);
http::Reply list_lanes(http::Context& ctx);

}  // namespace tarvenel::store::reports
