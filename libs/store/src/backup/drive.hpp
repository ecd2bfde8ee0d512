#pragma once
// Google Drive copies of the backups: the sign-in client and the one sign-in in progress.

#include <mutex>
#include <optional>
#include <string>

#include "tarvenel/base/time.hpp"

namespace tarvenel::store::backup {

struct DriveOAuthClient {
    std::string client_id;
    std::string client_secret;
};

// One Google sign-in in progress; it expires after 600 seconds.
struct PendingDriveSignIn {
    std::string state;
    std::string verifier;
    std::string redirect_uri;
    Instant started_at;
};

struct DriveSignInSlot {
    std::mutex mutex;
    std::optional<PendingDriveSignIn> pending;
};

}  // namespace tarvenel::store::backup
