#include "http/body_budget.hpp"

#include <algorithm>

#include "http/exchange.hpp"

namespace tarvenel::store::http {

namespace {

constexpr std::size_t BODY_PIECE = 64 * 1024;
// How soon a body that found no room among all the bodies held asks again, and for how long.
constexpr auto ROOM_RETRY = std::chrono::milliseconds(20);
constexpr auto ROOM_WAIT = std::chrono::seconds(2);
// Bodies held together past this are given back to the system once they have all gone.
constexpr std::size_t TRIM_AFTER = 16 * 1024 * 1024;
constexpr std::string_view NO_ROOM_TEXT =
    "The server is holding too many request bodies at once; try again in a moment";

}  // namespace

bool BodyBudget::take(std::size_t bytes) {
    std::size_t total = held_.load(std::memory_order_relaxed);
    do {
        if (total + bytes > bound_) return false;
    } while (!held_.compare_exchange_weak(total, total + bytes, std::memory_order_acq_rel));
    std::size_t high = high_.load(std::memory_order_relaxed);
    while (total + bytes > high && !high_.compare_exchange_weak(high, total + bytes, std::memory_order_relaxed)) {
    }
    return true;
}

bool BodyBudget::give_back(std::size_t bytes) {
    const std::size_t left = held_.fetch_sub(bytes, std::memory_order_acq_rel) - bytes;
    return left == 0 && high_.exchange(0, std::memory_order_relaxed) >= TRIM_AFTER;
}

WholeBody::WholeBody(Wire& wire, BodyBudget& budget, std::function<void()> trim)
    : wire_(wire), budget_(budget), trim_(std::move(trim)), room_(wire.stream.get_executor()) {}

WholeBody::~WholeBody() { uncharge(charged_); }

void WholeBody::read(std::shared_ptr<void> owner, Done done) {
    done_ = std::move(done);
    deadline_ = std::chrono::steady_clock::now() + BODY_DEADLINE;
    room_wait_until_.reset();
    more(std::move(owner));
}

void WholeBody::release() {
    std::string().swap(body_);
    uncharge(charged_);
}

void WholeBody::finish(std::optional<Refusal> refusal) {
    wire_.stream.expires_never();
    Done done = std::move(done_);
    done_ = nullptr;
    done(std::move(refusal));
}

// Every wait carries `owner`, so that the connection lives while one is pending, and goes with
// a wait that is cancelled.
void WholeBody::more(std::shared_ptr<void> owner) {
    auto& parser = *wire_.parser;
    if (parser.is_done()) {
        finish(std::nullopt);
        return;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
        finish(body_fault(beast::error::timeout));
        return;
    }
    auto& body = parser.get().body();
    if (wire_.buffer.size() == 0) {
        // Wait for the sender with no room taken: the parser reads into the connection's small
        // buffer and stops at the first body byte, which has nowhere to go yet.
        body.data = nullptr;
        body.size = 0;
        body.more = true;
        wire_.stream.expires_at(deadline_);
        bhttp::async_read_some(wire_.stream, wire_.buffer, parser,
                               [this, owner = std::move(owner)](error_code ec, std::size_t) mutable {
                                   if (ec == bhttp::error::need_buffer) ec = {};
                                   if (ec) {
                                       finish(body_fault(ec));
                                   } else {
                                       more(std::move(owner));
                                   }
                               });
        return;
    }
    const std::size_t used = body_.size();
    // What has arrived (the buffer holds at most that much of the body), and one byte past the
    // limit at most, which is enough to know the body is too long.
    const std::size_t piece = std::min({BODY_PIECE, BODY_LIMIT + 1 - used, wire_.buffer.size()});
    if (!charge(piece)) {
        // The bodies of all connections together are at their bound: this one waits a little for
        // room, and its sender with it. Bodies that waited on each other for longer would all
        // stay stuck, so past the wait it is refused and its room given back.
        const auto now = std::chrono::steady_clock::now();
        if (!room_wait_until_) room_wait_until_ = now + ROOM_WAIT;
        if (now >= *room_wait_until_) {
            finish(Refusal{503, std::string(NO_ROOM_TEXT)});
            return;
        }
        room_.expires_after(ROOM_RETRY);
        room_.async_wait([this, owner = std::move(owner)](error_code ec) mutable {
            if (!ec) more(std::move(owner));
        });
        return;
    }
    room_wait_until_.reset();
    body_.resize(used + piece);
    body.data = body_.data() + used;
    body.size = piece;
    body.more = true;
    wire_.stream.expires_at(deadline_);
    bhttp::async_read_some(wire_.stream, wire_.buffer, parser,
                           [this, used, piece, owner = std::move(owner)](error_code ec, std::size_t) mutable {
                               if (ec == bhttp::error::need_buffer) ec = {};
                               const std::size_t unused = wire_.parser->get().body().size;
                               body_.resize(used + piece - unused);
                               uncharge(unused);
                               if (body_.size() > BODY_LIMIT) {
                                   finish(body_too_large());
                               } else if (ec) {
                                   finish(body_fault(ec));
                               } else {
                                   more(std::move(owner));
                               }
                           });
}

bool WholeBody::charge(std::size_t bytes) {
    if (!budget_.take(bytes)) return false;
    charged_ += bytes;
    return true;
}

void WholeBody::uncharge(std::size_t bytes) {
    bytes = std::min(bytes, charged_);
    if (bytes == 0) return;
    charged_ -= bytes;
    if (budget_.give_back(bytes)) trim_();
}

}  // namespace tarvenel::store::http
