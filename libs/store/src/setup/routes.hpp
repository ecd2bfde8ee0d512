#pragma once
// The handlers of the setup routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::setup {

http::Reply save_invoice_format(http::Context& ctx);
http::Reply save_number_format(http::Context& ctx);
http::Reply raise_till_series(http::Context& ctx);
http::Reply get_numbering(http::Context& ctx);
http::Reply get_business_profile(http::Context& ctx);
http::Reply get_store_logo(http::Context& ctx);
http::Reply save_business_profile(http::Context& ctx);
http::Reply set_store_logo(http::Context& ctx);
http::Reply delete_store_logo(http::Context& ctx);
http::Reply get_setup_state(http::Context& ctx);
http::Reply set_up_fresh_shop(http::Context& ctx);
http::Reply install_demo_shop(http::Context& ctx);
namespace tills {
http::Reply update(http::Context& ctx);
}  // namespace tills
http::Reply list_tills(http::Context& ctx);
http::Reply create_till(http::Context& ctx);

}  // namespace tarvenel::store::setup
