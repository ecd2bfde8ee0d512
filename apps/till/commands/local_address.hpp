#pragma once
// The address by which this machine is reached on the local network, as the printer scan takes
// it: the source address the system picks for a route to a private router, or failing that to a
// public resolver. Nothing is sent. Loopback and link-local addresses count as none.

#include <boost/asio/ip/address.hpp>
#include <optional>

namespace tarvenel::till::commands {

std::optional<boost::asio::ip::address> scan_local_address();

}  // namespace tarvenel::till::commands
