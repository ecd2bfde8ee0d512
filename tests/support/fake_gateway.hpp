#pragma once
// A scriptable stand-in for the fiscal gateway on 127.0.0.1: real sockets, one thread per
// connection, every request recorded with its headers in wire order.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvenel::test {

struct GatewayRequest {
    std::string method;
    std::string target;                                        // as on the request line
    std::vector<std::pair<std::string, std::string>> headers;  // wire order, names as sent
    std::string body;
    std::size_t connection = 0;  // which accepted connection carried it, from 1

    // The first value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// One scripted step, taken by the next request that arrives (any path).
struct GatewayScript {
    enum class Action { answer, hang, close };
    Action action = Action::answer;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};

    static GatewayScript reply(int status, std::string body, std::chrono::milliseconds delay = {});
    static GatewayScript redirect(std::string location);
    static GatewayScript hang();   // reads the request, never answers
    static GatewayScript close();  // reads the request, closes the connection
};

// A loopback port on which nothing listens, held for the process's life: a gateway that cannot be
// reached.
std::uint16_t closed_loopback_port();

class FakeGateway {
  public:
    enum class Mode { sandbox, live };
    struct Options {
        std::string api_key = "fake-gateway-key";
        Mode mode = Mode::sandbox;
        bool require_key = true;               // 401 to /invoices and /status without the right x-api-key
        bool tls = false;                      // speak TLS with a freshly made self-signed certificate
        std::chrono::milliseconds latency{0};  // how long each of its own answers takes
        // When set, a body holding an invoice whose seller TAN differs is refused with 400, as the
        // authority refuses a seller that is not the registered taxpayer.
        std::optional<std::string> registered_tan = std::nullopt;
        // The loopback port to listen on; 0 takes a free one. A given port is taken again at once
        // after an earlier fake on it stopped, as a gateway that comes back would.
        std::uint16_t port = 0;
    };

    FakeGateway();
    explicit FakeGateway(Options options);
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" ("https://" with TLS).
    std::string base_url() const;
    const std::string& api_key() const;

    std::vector<GatewayRequest> requests() const;
    std::size_t connections() const;
    void clear_requests();

    // Raw replies for the next requests, in order, ahead of the gateway's own behaviour.
    void script(GatewayScript step);
    // The status words that the next polls of any id report, in order; afterwards SUCCESS.
    void verdicts(std::vector<std::string> words);
    void set_mode(Mode mode);

    // Stops accepting, closes every connection and joins the threads.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarvenel::test
