#pragma once
// The handlers of the shifts routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::shifts {

http::Reply open_shift(http::Context& ctx);
http::Reply get_open_shift(http::Context& ctx);
http::Reply record_cash_movement(http::Context& ctx);
http::Reply get_shift_report(http::Context& ctx);
http::Reply close_shift(http::Context& ctx);

}  // namespace tarvenel::store::shifts
