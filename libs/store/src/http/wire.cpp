/*
 * Sets up a parser for each request, reads from its header what the body needs, and carries out
 * the interim answer, the skipping of an unread body and the drain before a close. new_request
 * comes first for each request; body_head follows once the header is parsed, since it also resets
 * the flags behind continue_pending. The asynchronous steps capture a bare this, so the callback
 * handed in has to keep the connection alive. skip_body and linger share one scratch buffer,
 * allocated on first use.
 */
#include "http/wire.hpp"

#include <poll.h>

#include <limits>
#include <string_view>

namespace tarvenel::store::http {

namespace {

constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr auto LINGER_TIMEOUT = std::chrono::seconds(2);  // draining a refused body before closing
constexpr std::uint64_t LINGER_LIMIT = 64 * 1024 * 1024;
constexpr std::size_t CHUNK_EXTENSION_LIMIT = 4 * 1024;

}  // namespace

// Setting ec makes the parser stop with that error; 4096 bytes of extensions still pass, 4097 do
// not.
void Wire::ChunkHeaderCheck::operator()(std::uint64_t, beast::string_view extensions, error_code& ec) const {
    if (extensions.size() > CHUNK_EXTENSION_LIMIT) ec = bhttp::error::bad_chunk_extension;
}

// Replacing the parser destroys the previous request's fields, and the views that origins() gave
// out with them.
void Wire::new_request() {
    parser.emplace();
    parser->header_limit(HEADER_LIMIT);
    // Each route applies its own limit. (boost::none would refuse every body in this Beast.)
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser->on_chunk_header(chunk_check_);
    limit_buffer(HEADER_BUFFER_LIMIT);
}

std::optional<std::uint64_t> Wire::body_head() {
    const auto& request = parser->get();
    continue_sent = false;
    wants_continue = false;
    if (auto expect = request.find(bhttp::field::expect); expect != request.end()) {
        wants_continue =
            iequals_ascii(std::string_view(expect->value().data(), expect->value().size()), "100-continue");
    }
    // Empty when no length is declared, as with a chunked body, so the size is then unknown until
    // the body ends.
    return parser->content_length() ? std::optional<std::uint64_t>(*parser->content_length()) : std::nullopt;
}

Headers Wire::fields() const {
    Headers headers;
    for (const auto& field : parser->get()) {
        headers.add(std::string(field.name_string().data(), field.name_string().size()),
                    std::string(field.value().data(), field.value().size()));
    }
    return headers;
}

std::vector<std::string_view> Wire::origins() const {
    std::vector<std::string_view> out;
    for (auto [it, end] = parser->get().equal_range(bhttp::field::origin); it != end; ++it) {
        out.emplace_back(it->value().data(), it->value().size());
    }
    return out;
}

void Wire::send_continue(std::function<void(error_code)> next) {
    // Set before the write starts, so continue_pending() is false at once and a failed write is
    // not repeated.
    continue_sent = true;
    stream.expires_after(WRITE_TIMEOUT);
    net::async_write(stream, net::buffer(CONTINUE.data(), CONTINUE.size()),
                     [next = std::move(next)](error_code ec, std::size_t) { next(ec); });
}

// Sets no deadline of its own: one the caller put on the stream runs on across all the rounds.
// With nothing left to read, `done` is called before this returns.
void Wire::skip_body(std::function<void(bool)> done) {
    if (parser->is_done()) {
        done(true);
        return;
    }
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 16 * 1024>>();
    auto& body = parser->get().body();
    // The parser moves data forward and lowers size as it fills, so each round points back to the
    // start of the scratch buffer.
    body.data = scratch_->data();
    body.size = scratch_->size();
    body.more = true;
    bhttp::async_read_some(stream, buffer, *parser, [this, done = std::move(done)](error_code ec, std::size_t) mutable {
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
            done(false);
        } else {
            skip_body(std::move(done));
        }
    });
}

void Wire::linger(std::function<void()> closed) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
        closed();
        return;
    }
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 16 * 1024>>();
    // One deadline for the whole drain; drain_more does not renew it, so a client that trickles
    // bytes cannot prolong it.
    stream.expires_after(LINGER_TIMEOUT);
    drain_more(std::move(closed));
}

void Wire::drain_more(std::function<void()> closed) {
    stream.async_read_some(net::buffer(*scratch_),
                           [this, closed = std::move(closed)](error_code ec, std::size_t n) mutable {
                               drained_ += n;
                               // The client's own close arrives here as an error too, and is the
                               // ordinary end of the drain.
                               if (ec || drained_ > LINGER_LIMIT) {
                                   closed();
                               } else {
                                   drain_more(std::move(closed));
                               }
                           });
}

bool client_hung_up(int fd) {
    // POLLHUP and POLLERR are reported without being asked for. The zero timeout makes poll return
    // at once, and a failed poll counts as not hung up.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool is_parse_error(const error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

std::string describe_body_fault(const error_code& ec) {
    if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream || ec == net::error::eof) {
        return "the connection closed before the body ended";
    }
    if (ec == beast::error::timeout) return "the body did not arrive in time";
    if (ec == bhttp::error::buffer_overflow) return "a chunk header or the trailer section is too long";
    return ec.message();
}

Refusal body_fault(const error_code& ec) {
    return {400, "Failed to buffer the request body: " + describe_body_fault(ec)};
}

}  // namespace tarvenel::store::http
