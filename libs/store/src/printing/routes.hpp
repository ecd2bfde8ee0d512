#pragma once
// The handlers of the printing routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::printing {

http::Reply record_print(http::Context& ctx);
http::Reply list_print_log(http::Context& ctx);
http::Reply report_till_printer(http::Context& ctx);
http::Reply list_till_printers(http::Context& ctx);

}  // namespace tarvenel::store::printing
