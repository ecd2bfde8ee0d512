#include "local_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tarvenel/base/fd.hpp"

namespace tarvenel::till::commands {

namespace {

bool connect_to(int fd, const char* address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace

std::optional<boost::asio::ip::address> scan_local_address() {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    // Connecting a UDP socket only makes the system choose a route and a source address.
    if (!connect_to(s.fd, "192.168.0.1", 9) && !connect_to(s.fd, "8.8.8.8", 80)) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    const boost::asio::ip::address_v4 address(ntohl(local.sin_addr.s_addr));
    if (address.is_loopback() || (address.to_uint() & 0xFFFF0000u) == 0xA9FE0000u) return std::nullopt;
    return boost::asio::ip::address(address);
}

}  // namespace tarvenel::till::commands
