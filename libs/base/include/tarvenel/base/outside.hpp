#pragma once
// A call that leaves the process (an HTTPS request, a child program) can take seconds. Whatever a
// thread holds that others wait for (the store's connection of the request on that thread) is
// given back first: the store installs the hook once, and the HTTPS client and the child runner
// call it before each such call. Without a hook the call does nothing.

namespace tarvenel::outside {

using Hook = void (*)();

void set_before_call(Hook hook);
void before_call();

}  // namespace tarvenel::outside
