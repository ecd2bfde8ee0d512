/*
 * Sends a finished byte stream to a printer over TCP. The address text is trimmed, given a port if
 * it has none, split and resolved; then a non-blocking connect runs against a deadline, and the
 * socket is switched to blocking mode with a send timeout for the data. Each stage turns its own
 * failure into a `DeviceError`, and from the moment an address is resolved the error names the
 * numeric address that was tried.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

#include "system_text.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/host_name.hpp"
#include "tarvenel/device/transport.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::device {

namespace {

constexpr std::string_view DEVICE = "receipt-printer";
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{2000};
constexpr int SEND_TIMEOUT_MS = 2000;

struct HostPort {
    std::string host;
    std::string port;
};

// Digits only, so signs and blanks are refused. The limit of five characters keeps the value at
// 99999 or less, so the sum cannot overflow before the range check.
bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// "host:port" or "[v6]:port". A bare IPv6 address has colons but no brackets and is refused.
std::optional<HostPort> split_host_port(std::string_view target) {
    HostPort out;
    if (target.starts_with('[')) {
        // Looks for the bracket and colon together: "[fe80::1]:9100" gives host "fe80::1" and port
        // "9100", while a bracketed address without a port is refused.
        const auto close = target.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(target.substr(1, close - 1));
        out.port = std::string(target.substr(close + 2));
    } else {
        // The cut is at the first colon, so a bare "fe80::1" becomes "fe80" and ":1", and the port
        // check refuses the second part.
        const auto colon = target.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        out.host = std::string(target.substr(0, colon));
        out.port = std::string(target.substr(colon + 1));
        if (out.host.find(':') != std::string::npos) return std::nullopt;
    }
    if (out.host.empty() || !valid_port(out.port)) return std::nullopt;
    return out;
}

std::string socket_address_text(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in4->sin_port));
}

// 0 once connected, ETIMEDOUT when the deadline passed, else the connect error.
int connect_within(int fd, const sockaddr* sa, socklen_t len, std::chrono::milliseconds limit) {
    if (::connect(fd, sa, len) == 0) return 0;
    // On a non-blocking socket EINPROGRESS is the normal answer. After EINTR the attempt also goes
    // on in the background, so both are waited for below and connect is not called again.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        // The time left was cut down to whole milliseconds; the extra one carries the poll past
        // the deadline, so the next look at the clock ends the loop.
        const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) continue;  // the loop head decides whether the time is up
        int err = 0;
        socklen_t err_len = sizeof err;
        // A socket also turns writable when its connection fails, so the outcome has to be fetched
        // here; 0 means connected.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return errno;
        return err;
    }
}

}  // namespace

DeviceError reported_io_error(std::string_view socket_address, int err) {
    return DeviceError::reported(fmt::format("{} at {}", DEVICE, socket_address), system_text(err));
}

std::optional<DeviceError> print_raw_network(std::string_view address, std::span<const std::uint8_t> bytes) {
    const std::string trimmed = unicode::trim(address);
    if (trimmed.empty()) return DeviceError::not_connected(std::string(DEVICE));
    const std::string target = trimmed.find(':') == std::string::npos ? trimmed + ":9100" : trimmed;
    const auto not_an_address = [&] {
        return DeviceError::reported(std::string(DEVICE),
                                     fmt::format("{} is not an address a printer could have", trimmed));
    };
    const auto parts = split_host_port(target);
    // Checked before the resolver is asked, so such a host causes no lookup.
    if (!parts || host_name::under_invalid_domain(parts->host)) return not_an_address();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found) != 0 || found == nullptr)
        return not_an_address();
    sockaddr_storage peer{};
    const socklen_t peer_len = found->ai_addrlen;
    // Only the first address found is tried. It is copied because the list it lives in is freed on
    // the next line.
    std::memcpy(&peer, found->ai_addr, peer_len);
    ::freeaddrinfo(found);
    const auto* sa = reinterpret_cast<const sockaddr*>(&peer);
    const std::string at = socket_address_text(sa);

    Fd sock(::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.fd < 0) return DeviceError::not_connected(fmt::format("{} at {}: {}", DEVICE, at, system_text(errno)));
    const int connected = connect_within(sock.fd, sa, peer_len, CONNECT_TIMEOUT);
    // Kept apart from the other connect errors, which all count as not connected.
    if (connected == ETIMEDOUT) return DeviceError::timed_out(fmt::format("{} at {}", DEVICE, at));
    if (connected != 0)
        return DeviceError::not_connected(fmt::format("{} at {}: {}", DEVICE, at, system_text(connected)));

    // Back to blocking mode, because the send timeout set below only bounds blocking sends;
    // otherwise a full send buffer would fail at once instead of waiting for a slow printer.
    const int flags = ::fcntl(sock.fd, F_GETFL);
    if (flags < 0 || ::fcntl(sock.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return reported_io_error(at, errno);
    timeval send_timeout{SEND_TIMEOUT_MS / 1000, (SEND_TIMEOUT_MS % 1000) * 1000};
    if (::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) != 0)
        return reported_io_error(at, errno);

    // A send may take only part of the chunk, so `done` moves by what was accepted. The timeout
    // applies to each send and not to the whole job, so a long receipt may take longer than two
    // seconds. An empty buffer counts as success once connected.
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
        // A printer that reset the connection must give an error, not a SIGPIPE that ends the till.
        const ssize_t n = ::send(sock.fd, bytes.data() + done, chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send that stalls for the full timeout ends here too, as `Reported` and not as
        // `TimedOut`.
        if (n < 0) return reported_io_error(at, errno);
        if (n == 0) return DeviceError::reported(fmt::format("{} at {}", DEVICE, at), "failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    // Closed without a shutdown: the printer needs nothing more, and no reply is awaited.
    return std::nullopt;
}

}  // namespace tarvenel::device
