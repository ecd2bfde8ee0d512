// The HTTP server: connections on the io threads, each request's work on the blocking pool.
//
// A connection reads one request header at a time. Preflights, unknown paths and methods are
// answered on the io thread; a matched request goes to the blocking pool, where the group's
// session check and the handler run. The handler pulls the body through the connection only
// when it reads it, so nothing of a body is read (and no "100 Continue" sent) before the route
// and the session check have passed.

#include "http/server.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/asio.hpp"
#include "http/dispatch.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

struct Listener {
    Runtime::Inner& runtime;
    tcp::acceptor acceptor;
};

void ListenerDeleter::operator()(Listener* l) const { delete l; }

namespace {

constexpr auto HEADER_TIMEOUT = std::chrono::seconds(30);  // also the idle time of a kept-alive connection
constexpr auto BODY_TIMEOUT = std::chrono::seconds(60);    // for each piece of a body
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(60);   // for each piece of an answer
constexpr auto LINGER_TIMEOUT = std::chrono::seconds(2);   // draining a refused body before closing
constexpr std::uint64_t LINGER_LIMIT = 64 * 1024 * 1024;
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(250);

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
// The cross-origin headers, as the dispatch layer gives them.
template <class Fields>
void add_cors(Fields& fields, bool preflight) {
    for (const auto& h : cors_headers(preflight)) fields.set(bsv(h.name), bsv(h.value));
}

template <class Fields>
void add_reply_headers(Fields& fields, const Reply& reply) {
    if (!reply.content_type().empty()) fields.set(bhttp::field::content_type, bsv(reply.content_type()));
    for (const auto& h : reply.headers()) fields.insert(bsv(h.name), bsv(h.value));
}

// Words for a body that could not be read, as the staff may see them.
std::string describe_body_fault(const error_code& ec) {
    if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream || ec == net::error::eof) {
        return "the connection closed before the body ended";
    }
    if (ec == beast::error::timeout) return "the body did not arrive in time";
    return ec.message();
}

// The request could not be parsed (as opposed to a connection that closed or timed out).
bool is_parse_error(const error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

// One answer being written, whatever its body type.
class Outgoing {
  public:
    virtual ~Outgoing() = default;
    virtual void write_some(beast::tcp_stream& stream, std::function<void(error_code)> done) = 0;
    virtual bool done() = 0;
};

template <class Body>
class OutgoingMessage final : public Outgoing {
  public:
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

template <class Body>
std::unique_ptr<Outgoing> outgoing(bhttp::response<Body>&& message) {
    return std::make_unique<OutgoingMessage<Body>>(std::move(message));
}

class Connection : public std::enable_shared_from_this<Connection>, public BodySource {
  public:
    Connection(tcp::socket socket, std::shared_ptr<const Router> router, Runtime::Inner& runtime)
        : stream_(std::move(socket)), router_(std::move(router)), runtime_(runtime) {}

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
    }

    // ---- BodySource, called from the handler's thread ----

    std::optional<std::uint64_t> content_length() const override { return declared_length_; }

    std::size_t read_some(std::span<char> buffer) override {
        if (buffer.empty()) return 0;
        while (true) {
            std::promise<BodyPiece> promise;
            auto future = promise.get_future();
            net::post(stream_.get_executor(), [self = shared_from_this(), buffer, &promise] {
                self->read_body_piece(buffer, [&promise](BodyPiece piece) { promise.set_value(piece); });
            });
            // The io threads may be gone when the process stops; do not wait for them for ever.
            while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
                if (runtime_.io.stopped()) throw BodyError("the server is stopping");
            }
            const BodyPiece piece = future.get();
            body_done_ = piece.done;
            if (piece.ec) throw BodyError(describe_body_fault(piece.ec));
            if (piece.bytes > 0 || piece.done) return piece.bytes;
        }
    }

  private:
    struct BodyPiece {
        error_code ec;
        std::size_t bytes = 0;
        bool done = false;
    };
    using PieceHandler = std::function<void(BodyPiece)>;

    // ---- Reading requests ----

    void read_header() {
        parser_.emplace();
        parser_->header_limit(32 * 1024);
        // Each route applies its own limit. (boost::none would refuse every body in this Beast.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(HEADER_TIMEOUT);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(error_code ec) {
        // Body bytes that came with the header wait in the buffer until the handler asks for them.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
            if (ec == bhttp::error::end_of_stream || !is_parse_error(ec)) {
                close();
                return;
            }
            // A request that does not parse: answer it and go.
            keep_alive_ = false;
            version_ = 11;
            is_head_ = false;
            body_done_ = false;
            const auto status = ec == bhttp::error::header_limit ? bhttp::status::request_header_fields_too_large
                                                                 : bhttp::status::bad_request;
            send_empty(status, {}, false);
            return;
        }
        const auto& request = parser_->get();
        keep_alive_ = request.keep_alive();
        version_ = request.version();
        is_head_ = request.method() == bhttp::verb::head;
        if (request.find(bhttp::field::transfer_encoding) != request.end() && !parser_->chunked()) {
            // A coding other than chunked last leaves the body's end unknown: what follows cannot
            // be told from the next request, so neither is read.
            keep_alive_ = false;
            body_done_ = false;
            send_empty(bhttp::status::bad_request, {}, false);
            return;
        }
        declared_length_ =
            parser_->content_length() ? std::optional<std::uint64_t>(*parser_->content_length()) : std::nullopt;
        body_done_ = parser_->is_done();
        continue_sent_ = false;
        wants_continue_ = false;
        if (auto expect = request.find(bhttp::field::expect); expect != request.end()) {
            wants_continue_ = iequals_ascii(sv(expect->value()), "100-continue");
        }

        if (request.method() == bhttp::verb::options) {
            send_empty(bhttp::status::ok, {}, true);
            return;
        }
        target_.assign(request.target().data(), request.target().size());
        const std::string_view target = target_;
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        query_ = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

        auto match = router_->index().match(sv(request.method_string()), path);
        if (match.kind == RouteIndex::Match::Kind::not_found) {
            send_empty(bhttp::status::not_found, {}, false);
            return;
        }
        if (match.kind == RouteIndex::Match::Kind::method_not_allowed) {
            send_empty(bhttp::status::method_not_allowed, match.allow, false);
            return;
        }
        headers_ = Headers();
        for (const auto& field : request)
            headers_.add(std::string(sv(field.name_string())), std::string(sv(field.value())));
        net::post(runtime_.blocking,
                  [self = shared_from_this(), match = std::move(match)]() mutable { self->run(std::move(match)); });
    }

    // ---- The request's work, on the blocking pool ----

    void run(RouteIndex::Match match) {
        const Route& route = *match.route;
        detail::Exchange exchange{router_->state(), route, headers_, query_, match.params, *this, {}, {}, {}};
        Dispatched outcome = dispatch(*router_, exchange);

        bool keep = keep_alive_;
        if (!body_done_) {
            // A route that reads no body skips a short one to keep the connection; anything else
            // still on its way is left unread and the connection closed after the answer.
            if (may_skip_body(route, outcome, wants_continue_ && !continue_sent_, declared_length_)) {
                try {
                    std::array<char, 16 * 1024> scratch;
                    while (read_some(scratch) > 0) {
                    }
                } catch (const std::exception&) {
                    keep = false;
                }
            }
            if (!body_done_) keep = false;
        }
        net::post(stream_.get_executor(), [self = shared_from_this(), reply = std::move(outcome.reply),
                                           keep]() mutable { self->send_reply(std::move(reply), keep); });
    }

    // Runs on the connection's strand.
    void read_body_piece(std::span<char> buffer, PieceHandler done) {
        if (parser_->is_done()) {
            done({{}, 0, true});
            return;
        }
        if (wants_continue_ && !continue_sent_) {
            continue_sent_ = true;
            stream_.expires_after(WRITE_TIMEOUT);
            net::async_write(stream_, net::buffer(CONTINUE.data(), CONTINUE.size()),
                             [self = shared_from_this(), buffer, done = std::move(done)](error_code ec, std::size_t) {
                                 if (ec) {
                                     done({ec, 0, false});
                                 } else {
                                     self->read_body_piece(buffer, std::move(done));
                                 }
                             });
            return;
        }
        auto& body = parser_->get().body();
        body.data = buffer.data();
        body.size = buffer.size();
        body.more = true;
        stream_.expires_after(BODY_TIMEOUT);
        bhttp::async_read_some(stream_, buffer_, *parser_,
                               [self = shared_from_this(), buffer, done = std::move(done)](error_code ec, std::size_t) {
                                   if (ec == bhttp::error::need_buffer) ec = {};
                                   const std::size_t bytes = buffer.size() - self->parser_->get().body().size;
                                   done({ec, bytes, self->parser_->is_done()});
                               });
    }

    // ---- Writing answers ----

    void send_empty(bhttp::status status, std::string_view allow, bool preflight) {
        bhttp::response<bhttp::empty_body> response{status, version_};
        if (!allow.empty()) response.set(bhttp::field::allow, bsv(allow));
        add_cors(response, preflight);
        response.content_length(0);
        // Whatever body came with it is not read.
        const bool keep = keep_alive_ && body_done_;
        response.keep_alive(keep);
        send(outgoing(std::move(response)), keep);
    }

    void send_reply(Reply reply, bool keep) {
        const auto status = static_cast<unsigned>(reply.status());
        // Statuses that never carry a body, nor a length for one.
        const bool bodiless = status < 200 || status == 204 || status == 304;
        if (reply.file() && !is_head_ && !bodiless) {
            beast::file file;
            file.native_handle(reply.file()->release());
            bhttp::file_body::value_type body;
            error_code ec;
            body.reset(std::move(file), ec);
            if (ec) {
                log::logger("tarvenel_store::error")->error("streaming a file failed: {}", ec.message());
                close();
                return;
            }
            bhttp::response<bhttp::file_body> response{bhttp::int_to_status(status), version_, std::move(body)};
            response.result(status);
            add_reply_headers(response, reply);
            add_cors(response, false);
            response.prepare_payload();
            response.keep_alive(keep);
            send(outgoing(std::move(response)), keep);
        } else if (is_head_ || bodiless) {
            // A HEAD request gets the GET route's answer without its body.
            bhttp::response<bhttp::empty_body> response;
            response.version(version_);
            response.result(status);
            add_reply_headers(response, reply);
            add_cors(response, false);
            if (!bodiless) response.content_length(reply.file() ? reply.file()->size() : reply.body().size());
            response.keep_alive(keep);
            send(outgoing(std::move(response)), keep);
        } else {
            bhttp::response<bhttp::string_body> response;
            response.version(version_);
            response.result(status);
            add_reply_headers(response, reply);
            add_cors(response, false);
            response.body() = reply.body();
            response.prepare_payload();
            response.keep_alive(keep);
            send(outgoing(std::move(response)), keep);
        }
    }

    void send(std::unique_ptr<Outgoing> message, bool keep) {
        out_ = std::move(message);
        keep_ = keep;
        write_next();
    }

    void write_next() {
        stream_.expires_after(WRITE_TIMEOUT);
        out_->write_some(stream_, [self = shared_from_this()](error_code ec) { self->on_write(ec); });
    }

    void on_write(error_code ec) {
        if (ec) {
            close();
            return;
        }
        if (!out_->done()) {
            write_next();
            return;
        }
        out_.reset();
        if (keep_) {
            read_header();
        } else {
            linger();
        }
    }

    // Closes our side, then drains what the client still sends for a short while, so that the
    // answer is not lost to a reset while a refused body is still arriving.
    void linger() {
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) {
            close();
            return;
        }
        if (!drain_) drain_ = std::make_unique<std::array<char, 16 * 1024>>();
        stream_.expires_after(LINGER_TIMEOUT);
        drain_more();
    }

    void drain_more() {
        stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > LINGER_LIMIT) {
                self->close();
            } else {
                self->drain_more();
            }
        });
    }

    void close() {
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
    std::shared_ptr<const Router> router_;
    Runtime::Inner& runtime_;

    // The request in hand.
    std::string target_;
    std::string_view query_;
    Headers headers_;
    std::optional<std::uint64_t> declared_length_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool is_head_ = false;
    bool wants_continue_ = false;
    bool continue_sent_ = false;
    bool body_done_ = false;

    std::unique_ptr<Outgoing> out_;
    bool keep_ = false;
    std::unique_ptr<std::array<char, 16 * 1024>> drain_;
    std::uint64_t drained_ = 0;
};

class Server : public std::enable_shared_from_this<Server> {
  public:
    Server(ListenerPtr listener, std::shared_ptr<const Router> router)
        : listener_(std::move(listener)),
          router_(std::move(router)),
          strand_(net::make_strand(listener_->runtime.io)),
          retry_(strand_) {}

    void accept() {
        listener_->acceptor.async_accept(
            net::make_strand(listener_->runtime.io),
            net::bind_executor(strand_, [self = shared_from_this()](error_code ec, tcp::socket socket) {
                self->on_accept(ec, std::move(socket));
            }));
    }

    // On the acceptor's strand, so that it never races an accept being started.
    void stop() {
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        net::post(strand_, [self = shared_from_this(), closed] {
            self->stopped_ = true;
            self->retry_.cancel();
            error_code ignored;
            self->listener_->acceptor.close(ignored);
            closed->set_value();
        });
        while (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            if (listener_->runtime.io.stopped()) return;
        }
    }

  private:
    void on_accept(error_code ec, tcp::socket socket) {
        if (stopped_) return;
        if (!ec) {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(std::move(socket), router_, listener_->runtime)->start();
            accept();
            return;
        }
        if (ec == net::error::operation_aborted && listener_->runtime.stopped) return;
        if (!listener_->acceptor.is_open() || ec == net::error::bad_descriptor) {
            log::logger("tarvenel_till_lib::shop")->error("store server stopped: {}", ec.message());
            return;
        }
        // Out of descriptors and the like: wait a little and take the next connection.
        log::logger("tarvenel_store::http")->warn("accepting a connection failed: {}", ec.message());
        retry_.expires_after(ACCEPT_RETRY_PAUSE);
        retry_.async_wait([self = shared_from_this()](error_code wait_ec) {
            if (!wait_ec) self->accept();
        });
    }

    ListenerPtr listener_;
    std::shared_ptr<const Router> router_;
    net::strand<net::io_context::executor_type> strand_;
    net::steady_timer retry_;
    bool stopped_ = false;  // on the strand
};

}  // namespace

ListenerPtr bind_listener(Runtime& runtime, const std::string& address, uint16_t port) {
    error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "listen address " + address);
    const tcp::endpoint endpoint(ip, port);
    ListenerPtr listener(new Listener{runtime.inner(), tcp::acceptor(runtime.inner().io)});
    auto fail = [&](const char* step) {
        throw std::system_error(ec.value(), std::system_category(), fmt::format("{} {}:{}", step, address, port));
    };
    listener->acceptor.open(endpoint.protocol(), ec);
    if (ec) fail("open");
    listener->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (ec) fail("configure");
    listener->acceptor.bind(endpoint, ec);
    if (ec) fail("bind");
    listener->acceptor.listen(128, ec);
    if (ec) fail("listen");
    return listener;
}

uint16_t local_port(const Listener& listener) {
    error_code ec;
    return listener.acceptor.local_endpoint(ec).port();
}

StopServer serve_store(Runtime&, ListenerPtr listener, std::shared_ptr<const Router> router) {
    auto server = std::make_shared<Server>(std::move(listener), std::move(router));
    server->accept();
    return [server, once = std::make_shared<std::once_flag>()] { std::call_once(*once, [&] { server->stop(); }); };
}

}  // namespace tarvenel::store::http
