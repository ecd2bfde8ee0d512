#pragma once
// The handlers of the purchasing routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::purchasing {

http::Reply create_purchase(http::Context& ctx);
http::Reply list_purchases(http::Context& ctx);
http::Reply get_purchase(http::Context& ctx);
http::Reply receive_purchase(http::Context& ctx);
http::Reply cancel_purchase(http::Context& ctx);
http::Reply get_returnable_purchase(http::Context& ctx);
http::Reply return_purchase(http::Context& ctx);
http::Reply list_purchase_returns(http::Context& ctx);

}  // namespace tarvenel::store::purchasing
