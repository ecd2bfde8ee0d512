#pragma once
// What a connection and the readers of its request's body share, all used on the connection's
// strand: the socket's stream, the read buffer, the request's parser and the "100 Continue" the
// request asked for; and the ways the connection ends a body nobody reads. A transport file: Asio
// and Beast inside.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "http/headers.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

inline constexpr auto WRITE_TIMEOUT = std::chrono::seconds(60);  // for each piece of an answer
inline constexpr auto BODY_DEADLINE = std::chrono::seconds(60);  // for the whole of a body read or skipped

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

struct Wire {
    explicit Wire(tcp::socket socket) : stream(std::move(socket)) {}

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<RequestParser> parser;
    bool wants_continue = false;
    bool continue_sent = false;

    // A fresh parser for the next request, with the header's bounds; bodies are bounded by route.
    void new_request();
    // Never below what the buffer holds already: the parser takes that first.
    void limit_buffer(std::size_t limit) { buffer.max_size(std::max(limit, buffer.size())); }

    // Once the header is in: what the request says of its body (a "100 Continue" wanted, noted
    // here, and the declared length), and its header fields, in order.
    std::optional<std::uint64_t> body_head();
    Headers fields() const;
    // Every Origin the request names (a browser sends one; a page may try more).
    std::vector<std::string_view> origins() const;

    bool continue_pending() const { return wants_continue && !continue_sent; }
    // Sends the "100 Continue" the request asked for, once, then calls `next` with the write's
    // error; `next` keeps the connection alive meanwhile.
    void send_continue(std::function<void(error_code)> next);

    // Reads the rest of a body into a scratch buffer and drops it; then `done` with whether the
    // body ended (the connection may carry the next request) or broke off.
    void skip_body(std::function<void(bool)> done);
    // Closes our side, then drains what the client still sends for a short while, so that the
    // answer is not lost to a reset while a refused body is still arriving; then `closed`.
    void linger(std::function<void()> closed);

  private:
    // Refuses chunk extensions past their bound; the parser holds the callback by reference.
    struct ChunkHeaderCheck {
        void operator()(std::uint64_t, beast::string_view extensions, error_code& ec) const;
    };
    void drain_more(std::function<void()> closed);

    ChunkHeaderCheck chunk_check_;
    std::unique_ptr<std::array<char, 16 * 1024>> scratch_;
    std::uint64_t drained_ = 0;
};

inline constexpr std::size_t HEADER_LIMIT = 32 * 1024;
// While a header is read: the header and what came right behind it.
inline constexpr std::size_t HEADER_BUFFER_LIMIT = HEADER_LIMIT + 8 * 1024;
// While a body is read: a chunk's size line with its extensions, or the trailer section.
inline constexpr std::size_t BODY_BUFFER_LIMIT = 8 * 1024;

// Whether the client's end of the connection has closed or broken. The socket is only looked at,
// never read, so it may be asked from the handler's thread while the io side holds the socket.
bool client_hung_up(int fd);
// The request could not be parsed (as opposed to a connection that closed or timed out).
bool is_parse_error(const error_code& ec);

// Words for a body that could not be read, as the staff may see them, and the plain-text answer
// that carries them.
std::string describe_body_fault(const error_code& ec);
Refusal body_fault(const error_code& ec);

}  // namespace tarvenel::store::http
