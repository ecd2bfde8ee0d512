#pragma once
// The one HTTPS client of the program: libcurl under a small owning layer. Certificates are
// checked against the system's authorities, redirects are never followed, only http and https
// are spoken, and every request has a connect and a total time limit. Nothing outside this
// library includes curl.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvenel::https {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct Timing {
    std::chrono::milliseconds total{30'000};
    std::chrono::milliseconds connect{10'000};
};

// Replies beyond this are cut off and reported as a failed read: a hostile or broken peer must
// not make us hold an unbounded body.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{4} * 1024 * 1024;
inline constexpr std::string_view TOO_LARGE_TEXT = "the gateway's reply is larger than 4 MiB";

// A header value that curl would send as it stands: no control character but tab, and no DEL.
// curl does not check values, so a CR LF in one would split the request.
bool is_valid_header_value(std::string_view value);

// Fills the front of the buffer with the next bytes of a streamed body and answers their count;
// none when the source failed, which aborts the request.
using BodySource = std::function<std::optional<std::size_t>(std::span<char>)>;

struct StreamedBody {
    std::uint64_t length = 0;  // sent as Content-Length: the source must give exactly this many bytes
    BodySource source;
};

struct Request {
    std::string method;  // "GET", "POST", "DELETE", ...
    std::string url;
    Headers headers;  // sent in this order, names as given
    std::optional<std::string> body;
    // A POST body read piece by piece while it is sent, for bodies too large to hold; `body`
    // then stays empty.
    std::optional<StreamedBody> streamed;
};

struct Response {
    enum class Stage {
        not_built,    // nothing was sent (bad URL, bad header value, no handle)
        not_sent,     // no reply head arrived (refused, name not resolved, TLS, time-out)
        body_failed,  // the head arrived, the body could not be read whole
        complete,
    };
    Stage stage = Stage::not_built;
    std::string error;  // the failure's text; empty when complete
    // curl's own text for the failure's code: names no address, unlike `error`. Empty when
    // complete or when the request was never built.
    std::string code_text;
    std::uint16_t status = 0;
    Headers headers;  // names lower-cased; the values of one name together, in arrival order
    std::string body;
    std::uint64_t duration_ms = 0;  // until the reply head (or the failure)

    bool ok() const { return stage == Stage::complete; }
};

// How many requests of the process may be out at once, over all clients; 0 (the default) sets no
// bound. A request beyond the bound is not sent: it fails at once as not sent, with
// BUSY_TEXT, as an unreachable peer does. Each request holds a thread while it waits for its
// peer: the bound keeps a peer that never answers from using up the threads that other work needs.
void limit_requests_at_once(std::size_t limit);
inline constexpr std::string_view BUSY_TEXT =
    "not sent: too many requests to outside services are waiting for their answers";

// One connection handle, reused for every request so that keep-alive holds. Used by one thread
// at a time.
class Client {
  public:
    explicit Client(Timing timing = {});
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when curl could not give a handle; every request then fails as not built.
    bool usable() const;
    Response perform(const Request& request);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvenel::https
