#pragma once
// What a restore of a backup shares with the rest of the store: the gate it closes while it
// empties and loads the database, and the marker it leaves in the backup folder while the
// database is not the shop's (so that a start after a restore cut short knows what happened).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tarvenel/store/config.hpp"

namespace tarvenel::store {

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

// What a request that meets the closed gate answers.
inline constexpr std::string_view RESTORE_RUNNING_MESSAGE =
    "a backup is being restored \u2014 try again when it has finished";

// The marker that a restore left unfinished, in the backup folder; it names the safety copy.
std::filesystem::path restore_marker(const StoreConfig& config);
// The safety copy that the unfinished restore's marker names; none without a marker.
std::optional<std::string> restore_marker_safety(const StoreConfig& config);
// 503 while the marker is there: nobody may set up a new shop over a restore that did not finish.
void refuse_while_restore_pending(const StoreConfig& config);

}  // namespace tarvenel::store
