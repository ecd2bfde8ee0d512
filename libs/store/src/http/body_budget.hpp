#pragma once
// The body budget: the bytes of request bodies that all connections of one server hold at once
// stay within one bound, and the whole body of a JSON or raw route is read into memory within
// it, within the route's limit and one deadline for all of it. A transport file.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/wire.hpp"

namespace tarvenel::store::http {

// What the bodies of one server's connections hold together, and the most they may.
class BodyBudget {
  public:
    explicit BodyBudget(std::size_t bound) : bound_(bound) {}
    // Room for `bytes` more; false when the bodies held would pass the bound.
    bool take(std::size_t bytes);
    // Gives `bytes` back. True when that leaves none held after a crowd of bodies held more than a
    // few megabytes at once: the allocator keeps the pages they grew through, and is to be asked
    // to give them back to the system.
    bool give_back(std::size_t bytes);

  private:
    std::atomic<std::size_t> held_{0};
    const std::size_t bound_;
    std::atomic<std::size_t> high_{0};  // the most held since the bodies last all went
};

// The whole body of one request, read on the connection's strand, taking room in the budget as
// its bytes arrive (nothing is set aside for a declared length).
class WholeBody {
  public:
    // Nothing, once the body is in text(); otherwise why it could not be read.
    using Done = std::function<void(std::optional<Refusal>)>;

    // `trim` runs when the budget says the allocator's pages are to be given back.
    WholeBody(Wire& wire, BodyBudget& budget, std::function<void()> trim);
    ~WholeBody();

    // Reads the body to its end, then `done`. `owner` keeps the connection alive meanwhile;
    // `done` must not hold it (a cancelled wait drops `owner`, never `done`).
    void read(std::shared_ptr<void> owner, Done done);
    std::string_view text() const { return body_; }
    // The body goes, and its memory and its room with it.
    void release();
    // Stops a wait for room (the connection closes).
    void cancel() { room_.cancel(); }

  private:
    void more(std::shared_ptr<void> owner);
    void finish(std::optional<Refusal> refusal);
    bool charge(std::size_t bytes);
    void uncharge(std::size_t bytes);

    Wire& wire_;
    BodyBudget& budget_;
    std::function<void()> trim_;
    net::steady_timer room_;  // a body waiting for room among all the bodies held
    std::string body_;
    std::size_t charged_ = 0;  // of body_, counted in the budget
    std::chrono::steady_clock::time_point deadline_;
    std::optional<std::chrono::steady_clock::time_point> room_wait_until_;
    Done done_;
};

}  // namespace tarvenel::store::http
