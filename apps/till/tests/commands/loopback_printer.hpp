#pragma once
// A raw printer on loopback for the printing command tests: it takes connections and reads each
// to its end when asked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tarvenel/base/fd.hpp"

namespace tarvenel::test {

struct Loopback {
    Fd fd;
    int port = 0;
    Loopback() {
        fd.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fd.fd, 16);
        ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string receive_one() const {
        Fd c(::accept(fd.fd, nullptr, nullptr));
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(c.fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
};

}  // namespace tarvenel::test
