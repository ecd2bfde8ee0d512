#pragma once
// The handlers of the ledger routes, as the route table names them: each reads its request through
// the context, calls the services of this folder and answers. Only the handler's signature here,
// so that the route table parses none of the services' headers.

#include "http/handler.hpp"

namespace tarvenel::store::ledger {

http::Reply create_ledger_entry(http::Context& ctx);
http::Reply void_ledger_entry(http::Context& ctx);
http::Reply list_ledger_entries(http::Context& ctx);
http::Reply list_ledger_categories(http::Context& ctx);
http::Reply ledger_summary(http::Context& ctx);

}  // namespace tarvenel::store::ledger
