#pragma once
// Staff secrets: the rules a new PIN or password must meet, Argon2id hashing into a PHC string,
// verification of a typed secret against a stored PHC string, and the failed-attempt clock that
// locks an account for a while. Nothing here touches the database.
//
// hash_secret and verify_secret are deliberately costly: each call runs Argon2id with 19 MiB of
// working memory and two passes (tens of milliseconds of CPU). Callers run them on the blocking
// pool, never on an io thread. The functions share no state and are safe to call concurrently.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvenel::auth {

inline constexpr std::uint32_t PIN_MIN_DIGITS = 4;
inline constexpr std::uint32_t PIN_MAX_DIGITS = 6;
inline constexpr std::uint32_t PASSWORD_MIN_CHARS = 8;
inline constexpr std::uint32_t PASSWORD_MAX_CHARS = 128;

// Why a new secret was refused, or why hashing it failed. what() is the text shown to the person
// setting the secret (the store answers it as bad_request).
class CredentialError : public std::runtime_error {
  public:
    enum class Kind : std::uint8_t {
        PinTooShort,
        PinTooLong,
        PinTooEasy,
        PasswordTooShort,
        PasswordTooLong,
        PasswordEdgeSpace,
        Hashing,
    };

    static CredentialError pin_too_short(std::uint32_t minimum);
    static CredentialError pin_too_long(std::uint32_t maximum);
    static CredentialError pin_too_easy();
    static CredentialError password_too_short(std::uint32_t minimum);
    static CredentialError password_too_long(std::uint32_t maximum);
    static CredentialError password_edge_space();
    static CredentialError hashing(std::string_view reason);

    Kind kind() const noexcept { return kind_; }
    // The minimum or maximum a length refusal carries; 0 for the other kinds.
    std::uint32_t limit() const noexcept { return limit_; }

  private:
    CredentialError(Kind kind, std::uint32_t limit, const std::string& text);

    Kind kind_;
    std::uint32_t limit_;
};

// A secret that is not empty and holds only the ASCII digits 0-9 is a PIN; anything else,
// the empty text included, is a password (digits of other scripts are password characters).
bool is_pin(std::string_view secret) noexcept;

// Each gives the first rule the secret breaks, in the rule's order, or nothing when it passes.
std::optional<CredentialError> check_pin(std::string_view pin);
std::optional<CredentialError> check_password(std::string_view password);
// Chooses the PIN or the password rule by is_pin.
std::optional<CredentialError> check_secret(std::string_view secret);

// Applies check_secret, then hashes with a fresh 16-byte salt: Argon2id v19, m=19456 KiB, t=2,
// p=1, 32-byte output, written as the 97-character PHC string. Throws CredentialError.
std::string hash_secret(std::string_view secret);

struct Verification {
    bool matched = false;
    // Set (and matched false) when the stored text could not be read as a PHC string. Callers
    // treat it like a mismatch; the text is for the log and never holds the stored string.
    std::optional<std::string> error;
};

// Checks a typed secret against a stored PHC string made by Argon2d, Argon2i or Argon2id (v16 or
// v19) with the string's own parameters; absent ones are v19, m=19456, t=2, p=1. Another
// algorithm, version or parameter name, costs Argon2 refuses or above the bounds below, a salt
// under 8 bytes and an output outside 10-64 bytes are mismatches. Never throws on what the stored
// string holds.
Verification verify_secret(std::string_view secret, std::string_view stored);

// The most a stored string may ask of one verification; anything above is a mismatch rather
// than an allocation or a computation that could take the server down.
inline constexpr std::uint32_t VERIFY_MAX_MEMORY_KIB = 262144;  // 256 MiB
inline constexpr std::uint32_t VERIFY_MAX_PASSES = 16;

// A fixed Argon2id string with hash_secret's costs whose secret nobody knows. Checking a secret
// against it for an unknown account, or one without a secret, costs what a real check costs, so
// the answer time does not tell whether the account exists.
inline constexpr std::string_view DUMMY_HASH =
    "$argon2id$v=19$m=19456,t=2,p=1$u75DBqoQvr+HUIQcfXyBBA$ToExs+JGhtDOoLelgjZpP81Vrr2PkviPFPN4E++korE";

// The account's stored hash, or DUMMY_HASH when it has none.
std::string_view dummy_password_hash(const std::optional<std::string>& pin_hash) noexcept;

// Times as the database keeps them (TIMESTAMPTZ has microsecond precision).
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

struct LockoutPolicy {
    std::int64_t window_minutes;
    std::int64_t lock_minutes;
    std::uint32_t max_attempts;
};

// Sign-in and elevation: the fifth failure within 15 minutes of the first locks for 15 minutes.
inline constexpr LockoutPolicy LOCKOUT_POLICY{15, 15, 5};

// The lockout state of one account, as stored on its row. A default-constructed state is the
// cleared one that a successful verification, an unlock or a secret reset writes.
struct FailureState {
    std::uint32_t failed_attempts = 0;
    std::optional<Timestamp> first_failure_at;  // start of the current run of failures
    std::optional<Timestamp> locked_until;      // end of the current or last lock

    // Locked while locked_until is set and now is earlier; at locked_until itself it is open.
    bool is_locked(Timestamp now) const noexcept;

    friend bool operator==(const FailureState&, const FailureState&) = default;
};

// The count column is a signed INTEGER: a negative stored value reads as 0, and a count that
// would not fit is written as the largest one that does.
std::uint32_t failed_attempts_from_column(std::int32_t stored) noexcept;
std::int32_t failed_attempts_to_column(std::uint32_t count) noexcept;

// Counts one failed attempt at now (taken once by the caller): a new run starts when there is
// none or the run's first failure is more than window_minutes old; reaching max_attempts sets
// locked_until to now + lock_minutes. An expired lock is left in place.
void record_failure(FailureState& state, const LockoutPolicy& policy, Timestamp now) noexcept;

}  // namespace tarvenel::auth
