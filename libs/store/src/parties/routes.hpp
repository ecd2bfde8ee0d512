#pragma once
// The handlers of the parties routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::parties {

http::Reply record_customer_payment(http::Context& ctx);
http::Reply get_customer_account(http::Context& ctx);
http::Reply record_supplier_payment(http::Context& ctx);
http::Reply get_supplier_account(http::Context& ctx);
http::Reply list_customers(http::Context& ctx);
http::Reply create_customer(http::Context& ctx);
http::Reply update_customer(http::Context& ctx);
http::Reply retire_customer(http::Context& ctx);
http::Reply list_suppliers(http::Context& ctx);
http::Reply create_supplier(http::Context& ctx);
http::Reply update_supplier(http::Context& ctx);
http::Reply retire_supplier(http::Context& ctx);

}  // namespace tarvenel::store::parties
