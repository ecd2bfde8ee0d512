#pragma once
// What happens to a matched request between the transport and the handler, with nothing of the
// transport in it: the group's session check, the handler, the one place where every failure
// becomes its answer, and what the transport does with a body the handler left unread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "http/exchange.hpp"

namespace tarvenel::store::http {

struct Dispatched {
    Reply reply;
    // Refused before the handler did its work (an input reader or the body): a body still on its
    // way is not waited for.
    bool refused = true;
};

// The process-wide gate that a restore closes: every request (but the health check and the restore
// itself) and every nightly tick holds it shared while it works, so none of them meets a database
// that is being emptied and loaded, and a restore waits for the work in flight to end.
class RequestGate {
  public:
    // A shared hold; false (and no hold) while the gate is closed.
    bool enter();
    void leave();
    enum class Closing : std::uint8_t { closed, closed_already, busy };
    // Closes the gate and waits up to `wait` for the shared holds to end. When it was closed
    // already, or the holds did not end in time (busy), it is left as it was.
    Closing close(std::chrono::milliseconds wait);
    void reopen();
    bool is_closed();

    // A shared hold for a scope.
    class Hold {
      public:
        explicit Hold(RequestGate& gate) : gate_(gate.enter() ? &gate : nullptr) {}
        ~Hold() {
            if (gate_) gate_->leave();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        explicit operator bool() const { return gate_ != nullptr; }

      private:
        RequestGate* gate_;
    };

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t holders_ = 0;
    bool closed_ = false;
};

RequestGate& restore_gate();

// The marker that a restore left unfinished, in the backup folder; it names the safety copy.
std::filesystem::path restore_marker(const StoreConfig& config);
// The safety copy that the unfinished restore's marker names; none without a marker.
std::optional<std::string> restore_marker_safety(const StoreConfig& config);
// 503 while the marker is there: nobody may set up a new shop over a restore that did not finish.
void refuse_while_restore_pending(const StoreConfig& config);

// What a request that meets the closed gate answers.
inline constexpr std::string_view RESTORE_RUNNING_MESSAGE =
    "a backup is being restored \u2014 try again when it has finished";

// What a request of a password-check route answers when it waited in line past its time: 503,
// nothing checked or written.
inline constexpr std::string_view TOO_MANY_SIGN_INS_MESSAGE = "too many sign-ins at once \u2014 try again";
Dispatched crowded_out();

// What a request passes before anything of its body is read: the restore gate and its group's
// session check (when the exchange holds no session yet, which it keeps). Its refusal's answer,
// or none when the body may be read. Touches the database only for a session check.
std::optional<Dispatched> admit(const Router& router, detail::Exchange& exchange);

// Admits the request unless it was admitted, then runs the handler, once, and answers for every
// failure: a refused input in plain text, ApiError and database errors as the error body,
// anything else (logged) as the database failure's body. Never throws.
Dispatched dispatch(const Router& router, detail::Exchange& exchange);

// Whether the transport may read and drop a body that the handler left unread, to keep the
// connection: only a short declared body of a route that reads none, once the request was not
// refused and any "100 Continue" it asked for was sent.
bool may_skip_body(const Route& route, const Dispatched& outcome, bool continue_pending,
                   std::optional<std::uint64_t> declared_length);

// The plain-text answer of an input that could not be read.
Reply text_reply(const Refusal& refusal);

}  // namespace tarvenel::store::http
