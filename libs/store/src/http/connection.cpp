// The HTTP server: connections on the io threads, each request's work on the blocking pool.
//
// A connection reads one request header at a time. Preflights, unknown paths and methods are
// answered on the io thread; a matched request goes to the blocking pool, where the group's
// session check and the handler run. The whole body of a JSON or raw route is read on the io side
// before its handler (within the route's limit and one deadline for all of it), once the restore
// gate and the session check (on the blocking pool) have let it pass: so nothing of a body is
// read (and no "100 Continue" sent) before the route and the session check have passed, slow
// senders hold no thread, and the handler runs once. Only a streamed body is pulled through the
// connection by its handler, piece by piece.
//
// The read buffer is bounded: the parser needs a chunk's size line and the whole trailer section
// in it at once, so its size bounds them.

#include "http/connection.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <system_error>

#include "core/error.hpp"
#include "db/db.hpp"
#include "http/cross_origin.hpp"
#include "http/dispatch.hpp"
#include "http/hangup.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::http {

namespace {

constexpr auto HEADER_TIMEOUT = std::chrono::seconds(30);  // also the idle time of a kept-alive connection
constexpr auto BODY_DEADLINE = std::chrono::seconds(60);   // for the whole of a body read for its handler
constexpr auto STREAM_TIMEOUT = std::chrono::seconds(60);  // for each piece of a streamed body
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(60);   // for each piece of an answer
constexpr auto LINGER_TIMEOUT = std::chrono::seconds(2);   // draining a refused body before closing
constexpr std::uint64_t LINGER_LIMIT = 64 * 1024 * 1024;
constexpr std::size_t HEADER_LIMIT = 32 * 1024;
// While a header is read: the header and what came right behind it.
constexpr std::size_t HEADER_BUFFER_LIMIT = HEADER_LIMIT + 8 * 1024;
// While a body is read: a chunk's size line with its extensions, or the trailer section.
constexpr std::size_t BODY_BUFFER_LIMIT = 8 * 1024;
constexpr std::size_t CHUNK_EXTENSION_LIMIT = 4 * 1024;
constexpr std::size_t BODY_PIECE = 64 * 1024;
// How soon a body that found no room among all the bodies held asks again, and for how long.
constexpr auto ROOM_RETRY = std::chrono::milliseconds(20);
constexpr auto ROOM_WAIT = std::chrono::seconds(2);
// Bodies held together past this are given back to the system once they have all gone.
constexpr std::size_t TRIM_AFTER = 16 * 1024 * 1024;
constexpr std::string_view NO_ROOM_TEXT =
    "The server is holding too many request bodies at once; try again in a moment";

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
// The cross-origin headers for the request's page, as the cross-origin layer gives them.
template <class Fields>
void add_cors(Fields& fields, const std::optional<std::string>& origin, bool preflight) {
    for (const auto& h : cors_headers(origin, preflight)) fields.set(bsv(h.name), bsv(h.value));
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
    if (ec == bhttp::error::buffer_overflow) return "a chunk header or the trailer section is too long";
    return ec.message();
}

Refusal body_fault(const error_code& ec) {
    return {400, "Failed to buffer the request body: " + describe_body_fault(ec)};
}

// Whether the client's end of the connection has closed or broken. The socket is only looked at,
// never read, so it may be asked from the handler's thread while the io side holds the socket.
bool hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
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

class Connection final : public std::enable_shared_from_this<Connection>, public BodyReader, public OpenConnection {
  public:
    Connection(tcp::socket socket, std::shared_ptr<const Router> router, Runtime::Inner& runtime,
               std::shared_ptr<Registry> registry)
        : stream_(std::move(socket)),
          room_(stream_.get_executor()),
          line_timer_(stream_.get_executor()),
          router_(std::move(router)),
          runtime_(runtime),
          registry_(std::move(registry)) {
        error_code ec;
        const auto remote = stream_.socket().remote_endpoint(ec);
        if (!ec) peer_ = remote.address().to_string();
    }

    ~Connection() override {
        uncharge(charged_);
        std::lock_guard lock(registry_->mutex);
        registry_->open.erase(slot_);
        if (in_request_) {
            --registry_->in_flight;
            registry_->changed.notify_all();
        }
    }

    void start() {
        {
            std::lock_guard lock(registry_->mutex);
            slot_ = registry_->open.insert(registry_->open.end(), weak_from_this());
        }
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
    }

    // Closes the connection if it still waits for a request; answers at once. `waiting` is
    // cleared by whoever claims the connection, so it is claimed once.
    bool claim_if_waiting() override { return waiting_.exchange(false); }
    void close_if_waiting() override {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->reading_header_) self->close();
        });
    }

    // ---- The streamed body, called from the handler's thread ----

    std::size_t read_some(std::span<char> buffer) override {
        if (buffer.empty()) return 0;
        // The sender may take its time: the request's connection goes back first, as before a call
        // outside the process (one inside an open transaction stays with it).
        db::RequestConnection::release();
        while (true) {
            std::promise<BodyPiece> promise;
            auto future = promise.get_future();
            net::post(stream_.get_executor(), [self = shared_from_this(), buffer, &promise] {
                self->read_stream_piece(buffer, [&promise](BodyPiece piece) { promise.set_value(piece); });
            });
            // The io threads may be gone when the process stops; do not wait for them for ever.
            while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
                if (runtime_.io.stopped()) throw BodyError("the server is stopping");
            }
            const BodyPiece piece = future.get();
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

    // Refuses chunk extensions past their bound; the parser holds the callback by reference.
    struct ChunkHeaderCheck {
        void operator()(std::uint64_t, beast::string_view extensions, error_code& ec) const {
            if (extensions.size() > CHUNK_EXTENSION_LIMIT) ec = bhttp::error::bad_chunk_extension;
        }
    };

    // ---- Reading requests ----

    void read_header() {
        if (registry_->is_stopping()) {
            close();
            return;
        }
        parser_.emplace();
        parser_->header_limit(HEADER_LIMIT);
        // Each route applies its own limit. (boost::none would refuse every body in this Beast.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        parser_->on_chunk_header(chunk_check_);
        limit_buffer(HEADER_BUFFER_LIMIT);
        stream_.expires_after(HEADER_TIMEOUT);
        origin_.reset();
        reading_header_ = true;
        waiting_ = true;
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(error_code ec) {
        reading_header_ = false;
        waiting_ = false;
        // Body bytes that came with the header wait in the buffer until the body is read.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec && (ec == bhttp::error::end_of_stream || !is_parse_error(ec))) {
            close();
            return;
        }
        if (!begin_request()) {
            close();
            return;
        }
        limit_buffer(BODY_BUFFER_LIMIT);
        if (ec) {
            // A request that does not parse: answer it and go.
            keep_alive_ = false;
            version_ = 11;
            is_head_ = false;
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
            send_empty(bhttp::status::bad_request, {}, false);
            return;
        }
        declared_length_ =
            parser_->content_length() ? std::optional<std::uint64_t>(*parser_->content_length()) : std::nullopt;
        continue_sent_ = false;
        wants_continue_ = false;
        if (auto expect = request.find(bhttp::field::expect); expect != request.end()) {
            wants_continue_ = iequals_ascii(sv(expect->value()), "100-continue");
        }

        // The cross-origin layer, around everything else: another page's request reaches no route
        // and none of its body is read.
        std::vector<std::string_view> origins;
        for (auto [it, end] = request.equal_range(bhttp::field::origin); it != end; ++it)
            origins.push_back(sv(it->value()));
        OriginCheck origin = check_origin(origins, router_->state().config.get());
        if (origin.refused) {
            send_reply(text_reply(foreign_origin()), keep_alive_ && parser_->is_done());
            return;
        }
        origin_ = std::move(origin.origin);
        if (request.method() == bhttp::verb::options) {
            send_empty(bhttp::status::ok, {}, true);
            return;
        }
        target_.assign(request.target().data(), request.target().size());
        const std::string_view target = target_;
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        query_ = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

        match_ = router_->index().match(sv(request.method_string()), path);
        if (match_.kind == RouteIndex::Match::Kind::not_found) {
            send_empty(bhttp::status::not_found, {}, false);
            return;
        }
        if (match_.kind == RouteIndex::Match::Kind::method_not_allowed) {
            send_empty(bhttp::status::method_not_allowed, match_.allow, false);
            return;
        }
        headers_ = Headers();
        for (const auto& field : request)
            headers_.add(std::string(sv(field.name_string())), std::string(sv(field.value())));
        session_.reset();
        release_body();
        body_ready_ = false;
        body_refusal_.reset();
        if (match_.route->runs == Runs::io) {
            finish(dispatch_request());
            return;
        }
        // A handler may work for minutes (a dump, a restore): no deadline runs while it does.
        stream_.expires_never();
        if (!reads_whole_body(*match_.route)) {
            post_run();
        } else if (route_group(match_.route->group).guarded) {
            // The session check reaches the database: on the blocking pool, before the body.
            net::post(runtime_.blocking, [self = shared_from_this()] { self->admit_request(); });
        } else {
            admit_request();
        }
    }

    // Before a whole body is read: the restore gate and the group's session check.
    void admit_request() {
        detail::Exchange exchange = make_exchange();
        std::optional<Dispatched> refused = admit(*router_, exchange);
        session_ = std::move(exchange.session);
        net::dispatch(stream_.get_executor(), [self = shared_from_this(), refused = std::move(refused)]() mutable {
            if (refused) {
                self->finish(std::move(*refused));
            } else {
                self->read_whole_body();
            }
        });
    }

    // The request's work: a handler that pulls a streamed body waits on its sender for as long as
    // it sends, on threads of its own; every other one on the blocking pool.
    void post_run() {
        auto work = [self = shared_from_this()] { self->run(); };
        if (match_.route->body == Body::stream) {
            net::post(runtime_.streams, std::move(work));
        } else if (match_.route->runs == Runs::password_check) {
            wait_in_line();
        } else {
            net::post(runtime_.blocking, std::move(work));
        }
    }

    // A password check waits for one of the few threads of its own. Whichever comes first takes
    // the request: its thread, which then runs it, or the end of the wait, which answers 503.
    void wait_in_line() {
        auto turn = std::make_shared<std::atomic<bool>>(false);
        line_timer_.expires_after(registry_->password_check_wait);
        line_timer_.async_wait([self = shared_from_this(), turn](error_code ec) {
            if (!ec && !turn->exchange(true)) self->finish(crowded_out());
        });
        net::post(runtime_.password_checks, [self = shared_from_this(), turn] {
            if (turn->exchange(true)) return;
            net::post(self->stream_.get_executor(), [self] { self->line_timer_.cancel(); });
            self->run();
        });
    }

    detail::Exchange make_exchange() {
        detail::Exchange exchange{
            router_->state(), *match_.route, headers_, query_, match_.params, *this, session_, {}, {}, peer_, {}};
        if (body_ready_ && !body_refusal_) exchange.buffered = std::string_view(body_);
        exchange.body_refusal = body_refusal_;
        return exchange;
    }

    Dispatched dispatch_request() {
        detail::Exchange exchange = make_exchange();
        return dispatch(*router_, exchange);
    }

    // ---- The request's work, on the blocking pool ----

    void run() {
        const DroppedCheck check([fd = stream_.socket().native_handle()] { return hung_up(fd); });
        Dispatched outcome = dispatch_request();
        net::post(stream_.get_executor(), [self = shared_from_this(), outcome = std::move(outcome)]() mutable {
            self->finish(std::move(outcome));
        });
    }

    // ---- Back on the connection's strand ----

    void finish(Dispatched outcome) {
        if (parser_->is_done()) {
            send_reply(std::move(outcome.reply), keep_alive_);
            return;
        }
        // A route that reads no body skips a short one to keep the connection; anything else
        // still on its way is left unread and the connection closed after the answer.
        if (may_skip_body(*match_.route, outcome, wants_continue_ && !continue_sent_, declared_length_)) {
            pending_.emplace(std::move(outcome.reply));
            stream_.expires_after(BODY_DEADLINE);
            skip_body();
            return;
        }
        send_reply(std::move(outcome.reply), false);
    }

    void skip_body() {
        if (parser_->is_done()) {
            send_pending(keep_alive_);
            return;
        }
        if (!drain_) drain_ = std::make_unique<std::array<char, 16 * 1024>>();
        auto& body = parser_->get().body();
        body.data = drain_->data();
        body.size = drain_->size();
        body.more = true;
        bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) {
                self->send_pending(false);
            } else {
                self->skip_body();
            }
        });
    }

    void send_pending(bool keep) {
        Reply reply = std::move(*pending_);
        pending_.reset();
        send_reply(std::move(reply), keep);
    }

    // The whole body for its handler, within the limit and the deadline; then the handler.
    void read_whole_body() {
        if (auto refusal = unread_body_refusal(*match_.route, headers_, declared_length_)) {
            body_done(std::move(refusal));
            return;
        }
        if (wants_continue_ && !continue_sent_) {
            continue_sent_ = true;
            stream_.expires_after(WRITE_TIMEOUT);
            net::async_write(stream_, net::buffer(CONTINUE.data(), CONTINUE.size()),
                             [self = shared_from_this()](error_code ec, std::size_t) {
                                 if (ec) {
                                     self->close();
                                 } else {
                                     self->read_whole_body();
                                 }
                             });
            return;
        }
        // Nothing is set aside for the declared length: the body takes room as its bytes arrive.
        body_deadline_ = std::chrono::steady_clock::now() + BODY_DEADLINE;
        room_wait_until_.reset();
        read_body_more();
    }

    // The body is there, or will not be: the handler runs, and meets the refusal at its body
    // reader, after its path and query.
    void body_done(std::optional<Refusal> refusal = std::nullopt) {
        body_refusal_ = std::move(refusal);
        body_ready_ = true;
        stream_.expires_never();
        post_run();
    }

    void read_body_more() {
        if (parser_->is_done()) {
            body_done();
            return;
        }
        if (std::chrono::steady_clock::now() >= body_deadline_) {
            body_done(body_fault(beast::error::timeout));
            return;
        }
        auto& body = parser_->get().body();
        if (buffer_.size() == 0) {
            // Wait for the sender with no room taken: the parser reads into the connection's small
            // buffer and stops at the first body byte, which has nowhere to go yet.
            body.data = nullptr;
            body.size = 0;
            body.more = true;
            stream_.expires_at(body_deadline_);
            bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
                if (ec == bhttp::error::need_buffer) ec = {};
                if (ec) {
                    self->body_done(body_fault(ec));
                } else {
                    self->read_body_more();
                }
            });
            return;
        }
        const std::size_t used = body_.size();
        // What has arrived (the buffer holds at most that much of the body), and one byte past the
        // limit at most, which is enough to know the body is too long.
        const std::size_t piece = std::min({BODY_PIECE, BODY_LIMIT + 1 - used, buffer_.size()});
        if (!charge(piece)) {
            // The bodies of all connections together are at their bound: this one waits a little
            // for room, and its sender with it. Bodies that waited on each other for longer would
            // all stay stuck, so past the wait it is refused and its room given back.
            const auto now = std::chrono::steady_clock::now();
            if (!room_wait_until_) room_wait_until_ = now + ROOM_WAIT;
            if (now >= *room_wait_until_) {
                body_done(Refusal{503, std::string(NO_ROOM_TEXT)});
                return;
            }
            room_.expires_after(ROOM_RETRY);
            room_.async_wait([self = shared_from_this()](error_code ec) {
                if (!ec) self->read_body_more();
            });
            return;
        }
        room_wait_until_.reset();
        body_.resize(used + piece);
        body.data = body_.data() + used;
        body.size = piece;
        body.more = true;
        stream_.expires_at(body_deadline_);
        bhttp::async_read_some(stream_, buffer_, *parser_,
                               [self = shared_from_this(), used, piece](error_code ec, std::size_t) {
                                   if (ec == bhttp::error::need_buffer) ec = {};
                                   const std::size_t unused = self->parser_->get().body().size;
                                   self->body_.resize(used + piece - unused);
                                   self->uncharge(unused);
                                   if (self->body_.size() > BODY_LIMIT) {
                                       self->body_done(body_too_large());
                                   } else if (ec) {
                                       self->body_done(body_fault(ec));
                                   } else {
                                       self->read_body_more();
                                   }
                               });
    }

    // Room for `bytes` more of this request's body within the bound of all connections.
    bool charge(std::size_t bytes) {
        std::size_t total = registry_->buffered.load(std::memory_order_relaxed);
        do {
            if (total + bytes > registry_->body_budget) return false;
        } while (!registry_->buffered.compare_exchange_weak(total, total + bytes, std::memory_order_acq_rel));
        charged_ += bytes;
        std::size_t high = registry_->buffered_high.load(std::memory_order_relaxed);
        while (total + bytes > high &&
               !registry_->buffered_high.compare_exchange_weak(high, total + bytes, std::memory_order_relaxed)) {
        }
        return true;
    }
    void uncharge(std::size_t bytes) {
        bytes = std::min(bytes, charged_);
        if (bytes == 0) return;
        charged_ -= bytes;
        const std::size_t left = registry_->buffered.fetch_sub(bytes, std::memory_order_acq_rel) - bytes;
        // Bodies grow through pieces of the allocator's heaps, which it keeps once freed: after a
        // crowd of them it hands those pages back (on a blocking thread: it walks every heap).
        if (left == 0 && registry_->buffered_high.exchange(0, std::memory_order_relaxed) >= TRIM_AFTER) {
            net::post(runtime_.blocking, [] { ::malloc_trim(0); });
        }
    }
    // The body goes, and its memory with it, once its request has been answered.
    void release_body() {
        std::string().swap(body_);
        uncharge(charged_);
    }

    void read_stream_piece(std::span<char> buffer, PieceHandler done) {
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
                                     self->read_stream_piece(buffer, std::move(done));
                                 }
                             });
            return;
        }
        auto& body = parser_->get().body();
        body.data = buffer.data();
        body.size = buffer.size();
        body.more = true;
        stream_.expires_after(STREAM_TIMEOUT);
        bhttp::async_read_some(stream_, buffer_, *parser_,
                               [self = shared_from_this(), buffer, done = std::move(done)](error_code ec, std::size_t) {
                                   if (ec == bhttp::error::need_buffer) ec = {};
                                   self->stream_.expires_never();  // the handler works on between pieces
                                   const std::size_t bytes = buffer.size() - self->parser_->get().body().size;
                                   done({ec, bytes, self->parser_->is_done()});
                               });
    }

    // ---- Writing answers ----

    void send_empty(bhttp::status status, std::string_view allow, bool preflight) {
        bhttp::response<bhttp::empty_body> response{status, version_};
        if (!allow.empty()) response.set(bhttp::field::allow, bsv(allow));
        add_cors(response, origin_, preflight);
        response.content_length(0);
        // Whatever body came with it is not read.
        const bool keep = keep_alive_ && parser_->is_done() && !registry_->is_stopping();
        response.keep_alive(keep);
        send(outgoing(std::move(response)), keep);
    }

    void send_reply(Reply reply, bool keep) {
        // A stopping server answers what it took and takes nothing more on the connection.
        keep = keep && !registry_->is_stopping();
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
            add_cors(response, origin_, false);
            response.prepare_payload();
            response.keep_alive(keep);
            send(outgoing(std::move(response)), keep);
        } else if (is_head_ || bodiless) {
            // A HEAD request gets the GET route's answer without its body.
            bhttp::response<bhttp::empty_body> response;
            response.version(version_);
            response.result(status);
            add_reply_headers(response, reply);
            add_cors(response, origin_, false);
            if (!bodiless) response.content_length(reply.file() ? reply.file()->size() : reply.body().size());
            response.keep_alive(keep);
            send(outgoing(std::move(response)), keep);
        } else {
            bhttp::response<bhttp::string_body> response;
            response.version(version_);
            response.result(status);
            add_reply_headers(response, reply);
            add_cors(response, origin_, false);
            response.body() = reply.take_body();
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
        release_body();
        end_request();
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
        room_.cancel();
        release_body();
        end_request();
    }

    // Never below what the buffer holds already: the parser takes that first.
    void limit_buffer(std::size_t limit) { buffer_.max_size(std::max(limit, buffer_.size())); }

    bool begin_request() {
        in_request_ = registry_->begin_request();
        return in_request_;
    }
    void end_request() {
        if (std::exchange(in_request_, false)) registry_->end_request();
    }

    beast::tcp_stream stream_;
    net::steady_timer room_;        // a body waiting for room among all the bodies held
    net::steady_timer line_timer_;  // the end of a password check's wait for its thread
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
    ChunkHeaderCheck chunk_check_;
    std::shared_ptr<const Router> router_;
    Runtime::Inner& runtime_;
    std::shared_ptr<Registry> registry_;
    std::list<std::weak_ptr<OpenConnection>>::iterator slot_;
    std::atomic<bool> waiting_{false};
    bool reading_header_ = false;
    bool in_request_ = false;

    // The request in hand.
    std::string target_;
    std::string peer_;                   // the remote address, read once when the connection is accepted
    std::optional<std::string> origin_;  // the trusted page that sent the request, echoed
    std::string_view query_;
    RouteIndex::Match match_;
    Headers headers_;
    std::optional<Session> session_;
    std::string body_;
    std::size_t charged_ = 0;  // of body_, counted in the registry's total
    std::chrono::steady_clock::time_point body_deadline_;
    std::optional<std::chrono::steady_clock::time_point> room_wait_until_;
    bool body_ready_ = false;              // read whole, or refused
    std::optional<Refusal> body_refusal_;  // why the body was not read, or could not be
    std::optional<std::uint64_t> declared_length_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool is_head_ = false;
    bool wants_continue_ = false;
    bool continue_sent_ = false;

    std::optional<Reply> pending_;
    std::unique_ptr<Outgoing> out_;
    bool keep_ = false;
    std::unique_ptr<std::array<char, 16 * 1024>> drain_;
    std::uint64_t drained_ = 0;
};

}  // namespace

std::shared_ptr<OpenConnection> start_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                                 Runtime::Inner& runtime, std::shared_ptr<Registry> registry) {
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(router), runtime, std::move(registry));
    connection->start();
    return connection;
}

}  // namespace tarvenel::store::http
