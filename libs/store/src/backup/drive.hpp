#pragma once
// Google Drive copies of the backups: the one sign-in in progress.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace tarvenel::store::backup {

// One Google sign-in in progress; it expires after 600 seconds on the monotonic clock.
struct PendingDriveSignIn {
    std::string state;
    std::string verifier;
    std::string redirect_uri;
    std::chrono::steady_clock::time_point started;
};

// The one sign-in slot of the server. Handlers are plain synchronous code, so a plain mutex does:
// it is held only to swap the optional value, never while Google is asked anything.
struct DriveSignInSlot {
    std::mutex mutex;
    std::optional<PendingDriveSignIn> pending;
};

}  // namespace tarvenel::store::backup
