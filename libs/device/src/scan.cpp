/*
 * Finds hosts on the local /24 that accept a TCP connection on port 9100. scan_subnet_for_printers
 * starts one thread per host address; each thread runs probe_printer_port and writes the outcome
 * into its own slot, and the scan joins a thread before it reads that slot. Because the probes run
 * side by side, a whole scan takes about one time-out instead of 254. The start hook is the only
 * state shared between calls, and a mutex guards it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

#include "tarvenel/base/fd.hpp"
#include "tarvenel/device/discovery.hpp"

namespace tarvenel::device {

namespace {

constexpr std::uint16_t RAW_PRINTING_PORT = 9100;
constexpr std::chrono::milliseconds PROBE_TIMEOUT{400};
constexpr int HOSTS = 254;

std::mutex hook_mutex;
std::function<bool(int)> thread_start_hook;

// Without a hook every host may start. The hook runs while the mutex is held, so it must not set a
// hook itself.
bool may_start(int host) {
    std::lock_guard lock(hook_mutex);
    return !thread_start_hook || thread_start_hook(host);
}

// What one probe thread leaves for the scanning job. Each thread writes only its own.
struct ProbeSlot {
    std::optional<std::string> found;
};

void scan_probe_thread(boost::asio::ip::address_v4 address, ProbeSlot* slot) {
    try {
        slot->found = probe_printer_port(address, PROBE_TIMEOUT);
    } catch (...) {
        // A probe that fails in any way found nothing.
    }
}

}  // namespace

void set_thread_start_hook_for_tests(std::function<bool(int host)> hook) {
    std::lock_guard lock(hook_mutex);
    thread_start_hook = std::move(hook);
}

std::optional<std::string> probe_printer_port(const boost::asio::ip::address_v4& address,
                                              std::chrono::milliseconds timeout) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return std::nullopt;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(RAW_PRINTING_PORT);
    peer.sin_addr.s_addr = htonl(address.to_uint());
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) return std::nullopt;
        // The deadline is fixed once, so a poll that a signal interrupts resumes with the time
        // left, not with a fresh time-out.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Rounded up, so 0.3 ms left still waits 1 ms instead of counting as expired.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{s.fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left));
            if (n > 0) break;
            if (n == 0 || errno != EINTR) return std::nullopt;
        }
        // Writable only means that the connect has ended; SO_ERROR tells an accepted connection
        // (0) from a refused one.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
    }
    return address.to_string();  // the socket closes with nothing sent
}

std::vector<std::string> scan_subnet_for_printers(const std::optional<boost::asio::ip::address>& local) {
    if (!local || !local->is_v4()) return {};
    const std::uint32_t network = local->to_v4().to_uint() & 0xFFFFFF00u;

    // Every slot exists before the first thread starts, so none moves while a thread writes it.
    std::array<ProbeSlot, HOSTS> slots{};
    std::vector<std::thread> threads;
    threads.reserve(HOSTS);
    try {
        for (int h = 1; h <= HOSTS; ++h) {
            // Thrown as the same type a failing std::thread constructor uses, so both take the
            // path below that joins what has started.
            if (!may_start(h)) throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
            threads.emplace_back(scan_probe_thread,
                                 boost::asio::ip::address_v4(network | static_cast<std::uint32_t>(h)),
                                 &slots[static_cast<std::size_t>(h - 1)]);
        }
    } catch (const std::exception&) {
        // A thread left joinable would end the process; each probe ends within its time-out.
        for (auto& t : threads) t.join();
        return {};
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        if (slots[i].found) found.push_back(std::move(*slots[i].found));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tarvenel::device
