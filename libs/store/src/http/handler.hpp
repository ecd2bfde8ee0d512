#pragma once
// What a module's routes header needs of the frame: the handler's signature,
//
//   Reply handler(Context& ctx);
//
// with the context and the reply only declared. The handlers' own files include http/context.hpp.

namespace tarvenel::store::http {

class Context;
class Reply;

using Handler = Reply (*)(Context&);

}  // namespace tarvenel::store::http
