#include "local_address.hpp"

#include <arpa/inet.h>

#include "tarvenel/discovery/announce.hpp"

namespace tarvenel::till::commands {

// The scan looks where the shop is announced: one rule for both keeps them on the same network.
std::optional<boost::asio::ip::address> scan_local_address() {
    const auto found = discovery::local_ipv4();
    if (found.empty()) return std::nullopt;
    return boost::asio::ip::address(boost::asio::ip::address_v4(ntohl(found.front().s_addr)));
}

}  // namespace tarvenel::till::commands
