/*
 * Turns a reply into an answer that a connection can write a piece at a time. reply_answer chooses
 * the form by what the reply holds: a file streamed from disk, headers alone, a shared body sent
 * from where it lies, or text moved into the message. empty_answer builds the answers that have no
 * reply behind them. Both return an Outgoing, which hides the body type, and write_answer calls
 * its write_some until done is true or a write fails.
 */
#include "http/answer.hpp"

#include "http/cross_origin.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::http {

namespace {

beast::string_view as_beast(std::string_view s) { return {s.data(), s.size()}; }

// The cross-origin headers for the request's page, as the cross-origin layer gives them.
template <class Fields>
void add_cors(Fields& fields, const std::optional<std::string>& origin, bool preflight) {
    // Replaces a header of the same name, so these values win over any the reply set, as
    // add_headers calls this last.
    for (const auto& h : cors_headers(origin, preflight)) fields.set(as_beast(h.name), as_beast(h.value));
}

template <class Fields>
void add_reply_headers(Fields& fields, const Reply& reply) {
    if (!reply.content_type().empty()) fields.set(bhttp::field::content_type, as_beast(reply.content_type()));
    // Inserted and not set, so a name the reply gives twice, such as Set-Cookie, is sent twice.
    for (const auto& h : reply.headers()) fields.insert(as_beast(h.name), as_beast(h.value));
}

template <class Body>
class OutgoingMessage final : public Outgoing {
  public:
    // The serializer keeps a reference to the message member, so it must be built from that and
    // not from the parameter, and the message has to be declared before it.
    explicit OutgoingMessage(bhttp::response<Body>&& message) : message_(std::move(message)), serializer_(message_) {}
    void write_some(beast::tcp_stream& stream, std::function<void(error_code)> done) override {
        bhttp::async_write_some(stream, serializer_,
                                [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
    }
    bool done() override { return serializer_.is_done(); }

  private:
    bhttp::response<Body> message_;
    bhttp::response_serializer<Body> serializer_;
};

// A shared body after its head: each write hands the socket as much of the pieces left as it
// takes, from where they lie.
class SharedOutgoing final : public Outgoing {
  public:
    SharedOutgoing(bhttp::response<bhttp::empty_body>&& head, std::shared_ptr<const void> owner,
                   std::vector<std::string_view> pieces)
        : head_(std::move(head)), serializer_(head_), owner_(std::move(owner)), pieces_(std::move(pieces)) {
        // Leading empty pieces are passed at once, so a body made only of them is done as soon as
        // its head is written.
        skip_empty();
    }
    void write_some(beast::tcp_stream& stream, std::function<void(error_code)> done) override {
        // The head goes out alone first; later calls send the pieces. Once done is true this must
        // not be called again, since next_ would then point past the last piece.
        if (!serializer_.is_done()) {
            bhttp::async_write_some(stream, serializer_,
                                    [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
            return;
        }
        std::vector<net::const_buffer> left;
        left.reserve(pieces_.size() - next_);
        // Only the first piece left can be partly written, so only it starts at an offset.
        left.emplace_back(pieces_[next_].data() + offset_, pieces_[next_].size() - offset_);
        for (std::size_t i = next_ + 1; i < pieces_.size(); ++i) left.emplace_back(pieces_[i].data(), pieces_[i].size());
        // The answer outlives the write: write_answer holds it until `done`.
        stream.async_write_some(left, [this, done = std::move(done)](error_code ec, std::size_t written) {
            if (!ec) advance(written);
            done(ec);
        });
    }
    bool done() override { return serializer_.is_done() && next_ == pieces_.size(); }

  private:
    // Moves the position on by the bytes the socket took, which may end inside a piece. With
    // pieces of 5 and 3 bytes and 6 written, the first is used up, one byte remains and the
    // position becomes next_ 1, offset_ 1.
    void advance(std::size_t written) {
        while (written > 0) {
            const std::size_t rest = pieces_[next_].size() - offset_;
            if (written < rest) {
                offset_ += written;
                return;
            }
            written -= rest;
            ++next_;
            offset_ = 0;
        }
        skip_empty();
    }
    void skip_empty() {
        // Without this, empty pieces at the end would keep done false and lead to a write of no
        // bytes.
        while (next_ < pieces_.size() && pieces_[next_].size() == offset_) {
            ++next_;
            offset_ = 0;
        }
    }

    bhttp::response<bhttp::empty_body> head_;
    bhttp::response_serializer<bhttp::empty_body> serializer_;
    // Keeps the memory behind the pieces alive, as they are only views.
    std::shared_ptr<const void> owner_;
    std::vector<std::string_view> pieces_;
    std::size_t next_ = 0;    // the first piece not written whole
    std::size_t offset_ = 0;  // what of it is written
};

template <class Body>
void add_headers(bhttp::response<Body>& response, const Reply& reply, const AnswerFrame& frame) {
    response.version(frame.version);
    add_reply_headers(response, reply);
    add_cors(response, frame.origin, false);
}

template <class Body>
std::unique_ptr<Outgoing> outgoing(bhttp::response<Body>&& response, const AnswerFrame& frame) {
    // Set after the version, because whether a Connection header is needed depends on it: HTTP/1.1
    // stays open by default and HTTP/1.0 closes.
    response.keep_alive(frame.keep);
    return std::make_unique<OutgoingMessage<Body>>(std::move(response));
}

}  // namespace

std::unique_ptr<Outgoing> reply_answer(Reply reply, const AnswerFrame& frame) {
    const auto status = static_cast<unsigned>(reply.status());
    // Statuses that never carry a body, nor a length for one.
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (reply.file() && !frame.head && !bodiless) {
        beast::file file;
        // The beast file takes over the handle and closes it when it is destroyed, on the error
        // path as well.
        file.native_handle(reply.file()->release());
        bhttp::file_body::value_type body;
        error_code ec;
        body.reset(std::move(file), ec);
        if (ec) {
            log::logger("tarvenel_store::error")->error("streaming a file failed: {}", ec.message());
            return nullptr;
        }
        bhttp::response<bhttp::file_body> response{bhttp::int_to_status(status), frame.version, std::move(body)};
        // Set again as a number, because int_to_status turns a code it does not know into unknown.
        response.result(status);
        add_headers(response, reply, frame);
        response.prepare_payload();
        return outgoing(std::move(response), frame);
    }
    if (frame.head || bodiless || reply.owner()) {
        bhttp::response<bhttp::empty_body> response;
        response.result(status);
        add_headers(response, reply, frame);
        // A HEAD answer states the size of the reply's body without sending it, and a shared body
        // needs the length because its head is built with an empty body.
        if (!bodiless) response.content_length(reply.body_size());
        if (frame.head || bodiless) return outgoing(std::move(response), frame);
        // This path does not go through outgoing, so keep-alive has to be set here.
        response.keep_alive(frame.keep);
        return std::make_unique<SharedOutgoing>(std::move(response), reply.owner(), reply.pieces());
    }
    bhttp::response<bhttp::string_body> response;
    response.result(status);
    add_headers(response, reply, frame);
    response.body() = reply.take_body();
    // Works out the length from the body, so it must come after the text has been moved in.
    response.prepare_payload();
    return outgoing(std::move(response), frame);
}

void write_answer(beast::tcp_stream& stream, std::shared_ptr<Outgoing> answer, std::function<void(error_code)> done) {
    stream.expires_after(WRITE_TIMEOUT);
    // The reference is taken before the pointer moves into the callback, and stays valid because
    // the callback then owns the answer. The timeout above starts afresh for each piece, so it
    // limits a stalled write and not the length of the whole answer.
    Outgoing& out = *answer;
    out.write_some(stream, [&stream, answer = std::move(answer), done = std::move(done)](error_code ec) mutable {
        if (ec || answer->done()) {
            done(ec);
        } else {
            write_answer(stream, std::move(answer), std::move(done));
        }
    });
}

std::unique_ptr<Outgoing> empty_answer(bhttp::status status, const AnswerFrame& frame, std::string_view allow,
                                       bool preflight) {
    bhttp::response<bhttp::empty_body> response{status, frame.version};
    if (!allow.empty()) response.set(bhttp::field::allow, as_beast(allow));
    add_cors(response, frame.origin, preflight);
    // An explicit zero lets a client on a kept connection see that the answer ends with its
    // headers.
    response.content_length(0);
    return outgoing(std::move(response), frame);
}

}  // namespace tarvenel::store::http
