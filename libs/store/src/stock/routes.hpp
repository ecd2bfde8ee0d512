#pragma once
// The handlers of the stock routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::stock {

http::Reply record_stock_movements(http::Context& ctx);
http::Reply list_stock_positions(http::Context& ctx);
http::Reply list_item_movements(http::Context& ctx);
http::Reply reorder_suggestions(http::Context& ctx);
http::Reply shrinkage_report(http::Context& ctx);
http::Reply record_stocktake(http::Context& ctx);

}  // namespace tarvenel::store::stock
