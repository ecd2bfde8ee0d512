// The HTTP server: connections on the io threads, each request's work on the blocking pool.
//
// A connection reads one request header at a time. Preflights, unknown paths and methods are
// answered on the io thread; a matched request goes to the blocking pool, where the group's
// session check and the handler run. The whole body of a JSON or raw route is read on the io side
// before its handler (within the route's limit and one deadline for all of it), once the restore
// gate and the session check (on the blocking pool) have let it pass: so nothing of a body is
// read (and no "100 Continue" sent) before the route and the session check have passed, slow
// senders hold no thread, and the handler runs once. Only a streamed body is pulled through the
// connection by its handler, piece by piece. The body budget, the streamed body, the answers and
// what the connection shares with them have files of their own (http/body_budget, streamed_body,
// answer, wire); the read buffer's bounds are the wire's.

#include "http/connection.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "http/answer.hpp"
#include "http/body_budget.hpp"
#include "http/cross_origin.hpp"
#include "http/dispatch.hpp"
#include "http/streamed_body.hpp"

namespace tarvenel::store::http {

namespace {

constexpr auto HEADER_TIMEOUT = std::chrono::seconds(30);  // also the idle time of a kept-alive connection

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

class Connection final : public std::enable_shared_from_this<Connection>, public OpenConnection {
  public:
    Connection(tcp::socket socket, std::shared_ptr<const Router> router, Runtime::Inner& runtime,
               std::shared_ptr<Registry> registry)
        : wire_(std::move(socket)),
          line_timer_(wire_.stream.get_executor()),
          router_(std::move(router)),
          runtime_(runtime),
          registry_(std::move(registry)),
          // Bodies grow through pieces of the allocator's heaps, which it keeps once freed: after a
          // crowd of them it hands those pages back (on a blocking thread: it walks every heap).
          whole_(wire_, registry_->bodies, [&runtime] { net::post(runtime.blocking, [] { ::malloc_trim(0); }); }),
          streamed_(wire_, runtime.io) {
        error_code ec;
        const auto remote = wire_.stream.socket().remote_endpoint(ec);
        if (!ec) peer_ = remote.address().to_string();
    }

    ~Connection() override {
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
        net::dispatch(wire_.stream.get_executor(), [self = shared_from_this()] { self->read_header(); });
    }

    // Closes the connection if it still waits for a request; answers at once. `waiting` is
    // cleared by whoever claims the connection, so it is claimed once.
    bool claim_if_waiting() override { return waiting_.exchange(false); }
    void close_if_waiting() override {
        net::post(wire_.stream.get_executor(), [self = shared_from_this()] {
            if (self->reading_header_) self->close();
        });
    }

  private:
    // ---- Reading requests ----

    void read_header() {
        if (registry_->is_stopping()) {
            close();
            return;
        }
        wire_.new_request();
        wire_.stream.expires_after(HEADER_TIMEOUT);
        origin_.reset();
        reading_header_ = true;
        waiting_ = true;
        bhttp::async_read_header(wire_.stream, wire_.buffer, *wire_.parser,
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
        wire_.limit_buffer(BODY_BUFFER_LIMIT);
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
        const auto& request = wire_.parser->get();
        keep_alive_ = request.keep_alive();
        version_ = request.version();
        is_head_ = request.method() == bhttp::verb::head;
        if (request.find(bhttp::field::transfer_encoding) != request.end() && !wire_.parser->chunked()) {
            // A coding other than chunked last leaves the body's end unknown: what follows cannot
            // be told from the next request, so neither is read.
            keep_alive_ = false;
            send_empty(bhttp::status::bad_request, {}, false);
            return;
        }
        declared_length_ = wire_.body_head();
        // The cross-origin layer, around everything else: another page's request reaches no route
        // and none of its body is read.
        OriginCheck origin = check_origin(wire_.origins(), router_->state().config.get());
        if (origin.refused) {
            send_reply(text_reply(foreign_origin()), keep_alive_ && wire_.parser->is_done());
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
        headers_ = wire_.fields();
        session_.reset();
        release_body();
        body_ready_ = false;
        body_refusal_.reset();
        if (match_.route->runs == Runs::io) {
            finish(dispatch_request());
            return;
        }
        // A handler may work for minutes (a dump, a restore): no deadline runs while it does.
        wire_.stream.expires_never();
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
        net::dispatch(wire_.stream.get_executor(), [self = shared_from_this(), refused = std::move(refused)]() mutable {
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
            net::post(self->wire_.stream.get_executor(), [self] { self->line_timer_.cancel(); });
            self->run();
        });
    }

    detail::Exchange make_exchange() {
        detail::Exchange exchange{
            router_->state(), *match_.route, headers_, query_, match_.params, streamed_, session_, {}, {}, peer_, {}};
        if (body_ready_ && !body_refusal_) exchange.buffered = whole_.text();
        exchange.body_refusal = body_refusal_;
        return exchange;
    }

    Dispatched dispatch_request() {
        detail::Exchange exchange = make_exchange();
        exchange.hung_up = [fd = wire_.stream.socket().native_handle()] { return client_hung_up(fd); };
        return dispatch(*router_, exchange);
    }

    // ---- The request's work, on the blocking pool ----

    void run() {
        Dispatched outcome = dispatch_request();
        net::post(wire_.stream.get_executor(), [self = shared_from_this(), outcome = std::move(outcome)]() mutable {
            self->finish(std::move(outcome));
        });
    }

    // ---- Back on the connection's strand ----

    void finish(Dispatched outcome) {
        if (wire_.parser->is_done()) {
            send_reply(std::move(outcome.reply), keep_alive_);
            return;
        }
        // A route that reads no body skips a short one to keep the connection; anything else
        // still on its way is left unread and the connection closed after the answer.
        if (may_skip_body(*match_.route, outcome, wire_.continue_pending(), declared_length_)) {
            pending_.emplace(std::move(outcome.reply));
            wire_.stream.expires_after(BODY_DEADLINE);
            skip_body();
            return;
        }
        send_reply(std::move(outcome.reply), false);
    }

    void skip_body() {
        wire_.skip_body([self = shared_from_this()](bool ended) { self->send_pending(ended && self->keep_alive_); });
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
        if (wire_.continue_pending()) {
            wire_.send_continue([self = shared_from_this()](error_code ec) {
                if (ec) {
                    self->close();
                } else {
                    self->read_whole_body();
                }
            });
            return;
        }
        whole_.read(shared_from_this(), [this](std::optional<Refusal> refusal) { body_done(std::move(refusal)); });
    }

    // The body is there, or will not be: the handler runs, and meets the refusal at its body
    // reader, after its path and query.
    void body_done(std::optional<Refusal> refusal = std::nullopt) {
        body_refusal_ = std::move(refusal);
        body_ready_ = true;
        wire_.stream.expires_never();
        post_run();
    }

    // The body goes, and its memory with it, once its request has been answered.
    void release_body() { whole_.release(); }

    // ---- Writing answers ----

    void send_empty(bhttp::status status, std::string_view allow, bool preflight) {
        // Whatever body came with it is not read.
        const bool keep = keep_alive_ && wire_.parser->is_done() && !registry_->is_stopping();
        send(empty_answer(status, {version_, keep, false, origin_}, allow, preflight), keep);
    }

    void send_reply(Reply reply, bool keep) {
        // A stopping server answers what it took and takes nothing more on the connection.
        keep = keep && !registry_->is_stopping();
        auto answer = reply_answer(std::move(reply), {version_, keep, is_head_, origin_});
        if (!answer) {
            close();
            return;
        }
        send(std::move(answer), keep);
    }

    void send(std::unique_ptr<Outgoing> answer, bool keep) {
        write_answer(wire_.stream, std::move(answer), [self = shared_from_this(), keep](error_code ec) {
            if (ec) {
                self->close();
                return;
            }
            self->release_body();
            self->end_request();
            if (keep) {
                self->read_header();
            } else {
                self->wire_.linger([self] { self->close(); });
            }
        });
    }

    void close() {
        error_code ec;
        wire_.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        wire_.stream.socket().close(ec);
        whole_.cancel();
        release_body();
        end_request();
    }

    bool begin_request() {
        in_request_ = registry_->begin_request();
        return in_request_;
    }
    void end_request() {
        if (std::exchange(in_request_, false)) registry_->end_request();
    }

    Wire wire_;
    net::steady_timer line_timer_;  // the end of a password check's wait for its thread
    std::shared_ptr<const Router> router_;
    Runtime::Inner& runtime_;
    std::shared_ptr<Registry> registry_;
    WholeBody whole_;
    StreamedBody streamed_;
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
    bool body_ready_ = false;              // read whole, or refused
    std::optional<Refusal> body_refusal_;  // why the body was not read, or could not be
    std::optional<std::uint64_t> declared_length_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool is_head_ = false;

    std::optional<Reply> pending_;
};

}  // namespace

std::shared_ptr<OpenConnection> start_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                                 Runtime::Inner& runtime, std::shared_ptr<Registry> registry) {
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(router), runtime, std::move(registry));
    connection->start();
    return connection;
}

}  // namespace tarvenel::store::http
