// clang-format off
#include <utility>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
// clang-format on

#include <fmt/format.h>

#include <charconv>

#include "tarvenel/base/host_name.hpp"
#include "tarvenel/discovery/announce.hpp"
#include "tarvenel/discovery/find.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::discovery {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds PROBE_LIMIT{3};

// Reads a decimal port with at most one leading plus: "+8787" gives 8787, while an empty text, a
// lone "+" and "80a" give nothing.
std::optional<uint16_t> port_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so a long run of digits can't overflow: the largest value
        // reached is 65535 * 10 + 9 = 655359.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// The host goes into name resolution and, on the page, into a Host header: nothing that could
// split a line or carry credentials.
bool safe_host(std::string_view host) {
    for (unsigned char c : host) {
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '@') return false;
    }
    // The loop sees only ASCII bytes; this also refuses a host that trim() would shorten at either
    // end.
    return unicode::trim(host).size() == host.size();
}

// One connection attempt, kept alive by the handlers that hold it. Timer, resolver and connect
// race one another, and the first to report through answer() decides the result.
struct Probe {
    explicit Probe(asio::any_io_executor executor) : resolver(executor), socket(executor), timer(executor) {}
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer timer;
    std::function<void(ProbeAnswer)> done;
    bool answered = false;

    void answer(bool reached) {
        if (answered) return;
        // Set before the cancels: the aborted operations still run their handlers, and a handler
        // already queued can't be cancelled. Without the flag `done` would be called again.
        answered = true;
        timer.cancel();
        resolver.cancel();
        boost::system::error_code ignored;
        socket.close(ignored);
        done(reached);
    }
};

}  // namespace

std::variant<ProbeTarget, ProbeRefusal> probe_target(std::string_view typed) {
    // The views below point into this copy, so it has to live to the end; the parts returned are
    // copied out as strings.
    std::string text = unicode::trim(typed);
    std::string_view rest = text;
    while (rest.ends_with('/')) rest.remove_suffix(1);
    while (rest.starts_with("http://")) rest.remove_prefix(7);
    while (rest.starts_with("https://")) rest.remove_prefix(8);
    if (rest.empty()) return ProbeRefusal{"Enter the address of the machine running Tarvenel."};
    rest = rest.substr(0, rest.find('/'));
    const auto colon = rest.rfind(':');
    // Without a colon the whole text is the host and the usual shop port is taken.
    if (colon == std::string_view::npos || colon == 0) return ProbeTarget{std::string(rest), SHOP_PORT};
    const std::string_view port_text = rest.substr(colon + 1);
    auto port = port_number(port_text);
    if (!port) return ProbeRefusal{fmt::format("`{}` is not a port number.", port_text)};
    return ProbeTarget{std::string(rest.substr(0, colon)), *port};
}

// Calls `done` from the executor with a refusal for text that can't be read as a target, or with
// whether a connection was made. Even answers known at once are posted, so `done` doesn't run
// inside this call.
void probe_shop(asio::any_io_executor executor, std::string typed, std::function<void(ProbeAnswer)> done) {
    auto target = probe_target(typed);
    if (auto* refusal = std::get_if<ProbeRefusal>(&target)) {
        asio::post(executor, [done = std::move(done), refusal = *refusal] { done(refusal); });
        return;
    }
    auto& [host, port] = std::get<ProbeTarget>(target);
    // A name that never resolves is not asked of the name server.
    if (!safe_host(host) || host_name::under_invalid_domain(host)) {
        asio::post(executor, [done = std::move(done)] { done(false); });
        return;
    }
    auto probe = std::make_shared<Probe>(executor);
    probe->done = std::move(done);
    // One limit of three seconds covers name lookup and connecting together.
    probe->timer.expires_after(PROBE_LIMIT);
    probe->timer.async_wait([probe](const boost::system::error_code& error) {
        // answer() cancels the timer, which brings this handler here with an error; only a real
        // expiry counts as not reached.
        if (!error) probe->answer(false);
    });
    // The port is already a number, so the flag keeps the resolver from looking it up as a service
    // name.
    probe->resolver.async_resolve(
        host, std::to_string(port), tcp::resolver::numeric_service,
        [probe](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
            // The time may have run out while this handler was queued. Going on would open the
            // closed socket again for a result that nobody takes.
            if (probe->answered) return;
            if (error || results.empty()) return probe->answer(false);
            // Tries the resolved endpoints in turn until one accepts, and fails only when none
            // does.
            asio::async_connect(probe->socket, results,
                                [probe](const boost::system::error_code& connect_error, const tcp::endpoint&) {
                                    probe->answer(!connect_error);
                                });
        });
}

ProbeAnswer probe_shop_now(std::string typed) {
    asio::io_context io;
    ProbeAnswer answer = false;
    probe_shop(io.get_executor(), std::move(typed), [&](ProbeAnswer result) { answer = std::move(result); });
    io.run();
    return answer;
}

}  // namespace tarvenel::discovery
