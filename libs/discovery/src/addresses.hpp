#pragma once
// Which addresses a shop may be reached by: never loopback or link-local.

#include <netinet/in.h>

#include <cstdint>

namespace tarvenel::discovery {

inline bool usable_ipv4(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    return (host >> 24) != 127 && (host >> 16) != ((169u << 8) | 254u) && host != 0;
}

inline bool usable_ipv6(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return false;
    return !(address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80);
}

}  // namespace tarvenel::discovery
