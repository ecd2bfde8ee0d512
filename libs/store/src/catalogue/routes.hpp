#pragma once
// The handlers of the catalogue routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::catalogue {

http::Reply get_catalogue(http::Context& ctx);
http::Reply get_bootstrap(http::Context& ctx);
http::Reply list_items(http::Context& ctx);
http::Reply list_tax_classes(http::Context& ctx);
http::Reply create_item(http::Context& ctx);
http::Reply update_item(http::Context& ctx);
http::Reply retire_item(http::Context& ctx);
http::Reply change_item_price(http::Context& ctx);
http::Reply get_price_history(http::Context& ctx);
http::Reply list_categories(http::Context& ctx);
http::Reply create_category(http::Context& ctx);
http::Reply update_category(http::Context& ctx);
http::Reply retire_category(http::Context& ctx);
http::Reply list_promotions(http::Context& ctx);
http::Reply create_promotion(http::Context& ctx);
http::Reply update_promotion(http::Context& ctx);
http::Reply retire_promotion(http::Context& ctx);
http::Reply import_items(http::Context& ctx);

}  // namespace tarvenel::store::catalogue
