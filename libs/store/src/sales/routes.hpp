#pragma once
// The handlers of the sales routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::sales {

http::Reply create_bill(http::Context& ctx);
http::Reply get_bill(http::Context& ctx);
http::Reply get_returnable_lines(http::Context& ctx);
http::Reply get_till_series(http::Context& ctx);

}  // namespace tarvenel::store::sales
