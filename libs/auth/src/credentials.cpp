/*
 * Applies the PIN and password rules to a secret, turns an accepted one into an Argon2id PHC
 * string, and verifies a secret against a stored string. Hashing runs check_secret, fill_random
 * and run_argon2, then formats the string; verifying runs phc::parse, argon2_input_of and
 * run_argon2, then compares the outputs. A broken rule comes back as a CredentialError from the
 * checks and is thrown by hash_secret, while verify_secret reports through Verification. No state
 * is kept between calls.
 */
#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <tarvenel/auth/credentials.hpp>
#include <tarvenel/text/unicode.hpp>

#include "phc.hpp"

namespace tarvenel::auth {

namespace {

// Besides being written into each new string, these fill in whichever of m, t and p a stored
// string leaves out, so a change here also changes how such strings verify.
constexpr std::uint32_t hash_memory_kib = 19456;
constexpr std::uint32_t hash_passes = 2;
constexpr std::uint32_t hash_lanes = 1;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t output_bytes = 32;
constexpr std::size_t min_output_bytes = 10;
constexpr std::size_t max_output_bytes = 64;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Same digit throughout, or a run rising or falling by one at each step (9 to 0 is no step).
bool is_easy_pin(std::string_view pin) {
    // The steps of "6543" are all -1; "7890" fails at 9 to 0, a step of -9. A string of one
    // character has no steps and would count as easy, so check_pin tests the length first.
    const auto all_steps = [&](int step) {
        for (std::size_t i = 1; i < pin.size(); ++i) {
            if (pin[i] - pin[i - 1] != step) return false;
        }
        return true;
    };
    return all_steps(0) || all_steps(1) || all_steps(-1);
}

// OpenSSL's generator first; the kernel's source directly if it cannot deliver.
bool fill_random(unsigned char* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) == 1) return true;
    std::size_t filled = 0;
    while (filled < size) {
        // getrandom may deliver less than asked, so the next call goes on at out + filled. After a
        // failure the buffer may be partly filled and must not be used.
        const auto got = getrandom(out + filled, size - filled, 0);
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

struct Argon2Input {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t memory_kib = hash_memory_kib;
    std::uint32_t passes = hash_passes;
    std::uint32_t lanes = hash_lanes;
    phc::Bytes associated_data;
};

// Argon2's working memory (19 MiB for a hash of ours) is mapped for each run and unmapped after
// it. Taken from malloc, it would stay behind as a resident arena of every thread that ever
// hashed.
int map_memory(std::uint8_t** memory, std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer. The error code ends the
    // Argon2 run: hash_secret then throws, verify_secret reports no match.
    if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    *memory = static_cast<std::uint8_t*>(p);
    return ARGON2_OK;
}

void unmap_memory(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

// Runs on the caller's thread whatever the lane count: the result does not depend on threads,
// and the caller is already a pool worker.
int run_argon2(const Argon2Input& in, std::string_view secret, const phc::Bytes& salt, phc::Bytes& out) {
    // Zeroing leaves the secret key null with length 0, so no key enters the hash.
    argon2_context context{};
    context.out = out.data();
    // The caller sizes out beforehand. Argon2 mixes this length into the hash, so a shorter output
    // is not a prefix of a longer one.
    context.outlen = static_cast<std::uint32_t>(out.size());
    // libargon2 takes a mutable pointer but only reads the secret (no ARGON2_FLAG_CLEAR_PASSWORD).
    context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(secret.data()));
    context.pwdlen = static_cast<std::uint32_t>(secret.size());
    context.salt = const_cast<std::uint8_t*>(salt.data());
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.ad = in.associated_data.empty() ? nullptr : const_cast<std::uint8_t*>(in.associated_data.data());
    context.adlen = static_cast<std::uint32_t>(in.associated_data.size());
    context.t_cost = in.passes;
    context.m_cost = in.memory_kib;
    context.lanes = in.lanes;
    context.threads = 1;
    context.version = in.version;
    context.flags = ARGON2_DEFAULT_FLAGS;
    context.allocate_cbk = &map_memory;
    context.free_cbk = &unmap_memory;
    return argon2_ctx(&context, in.type);
}

std::optional<argon2_type> argon2_type_of(std::string_view id) {
    if (id == "argon2d") return Argon2_d;
    if (id == "argon2i") return Argon2_i;
    if (id == "argon2id") return Argon2_id;
    return std::nullopt;
}

// The Argon2 inputs a parsed string asks for, or nothing when it cannot match: another algorithm,
// version or parameter, costs Argon2 refuses or beyond the bounds, or no salt and output.
std::optional<Argon2Input> argon2_input_of(const phc::PhcString& phc) {
    // Starts from the defaults, so a part the string leaves out keeps its default value and only
    // the parts it names are overwritten.
    Argon2Input in;
    const auto type = argon2_type_of(phc.id);
    if (!type) return std::nullopt;
    in.type = *type;
    const std::uint32_t version = phc.version.value_or(ARGON2_VERSION_13);
    if (version != ARGON2_VERSION_10 && version != ARGON2_VERSION_13) return std::nullopt;
    in.version = version;
    for (const auto& [name, value] : phc.params) {
        if (name == "m" || name == "t" || name == "p") {
            // phc::parse accepts "m=064" or "m=abc" as well formed; they are turned away here,
            // which makes them strings that cannot match rather than unreadable ones.
            const auto number = phc::parse_decimal(value);
            if (!number) return std::nullopt;
            (name == "m" ? in.memory_kib : name == "t" ? in.passes : in.lanes) = *number;
        } else if (name == "keyid") {
            // Names a secret key this system never uses; a string made with one cannot match.
            if (!phc::decode_base64(value)) return std::nullopt;
        } else if (name == "data") {
            auto data = phc::decode_base64(value);
            if (!data) return std::nullopt;
            in.associated_data = std::move(*data);
        } else {
            return std::nullopt;
        }
    }
    if (in.lanes < ARGON2_MIN_LANES || in.lanes > ARGON2_MAX_LANES) return std::nullopt;
    if (in.passes < ARGON2_MIN_TIME || in.passes > VERIFY_MAX_PASSES) return std::nullopt;
    // Argon2 needs 8 KiB for each lane: with two lanes, 15 / 8 = 1 is refused and 16 / 8 = 2
    // passes.
    if (in.memory_kib < ARGON2_MIN_MEMORY || in.memory_kib / 8 < in.lanes) return std::nullopt;
    if (in.memory_kib > VERIFY_MAX_MEMORY_KIB) return std::nullopt;
    // Past these two checks salt and hash are present, which lets verify_secret dereference both
    // without asking again.
    if (!phc.salt || phc.salt->size() < ARGON2_MIN_SALT_LENGTH) return std::nullopt;
    if (!phc.hash || phc.hash->size() < min_output_bytes || phc.hash->size() > max_output_bytes) return std::nullopt;
    return in;
}

}  // namespace

CredentialError::CredentialError(Kind kind, std::uint32_t limit, const std::string& text)
    : std::runtime_error(text), kind_(kind), limit_(limit) {}

CredentialError CredentialError::pin_too_short(std::uint32_t minimum) {
    return {Kind::PinTooShort, minimum, fmt::format("a PIN must be at least {} digits", minimum)};
}

CredentialError CredentialError::pin_too_long(std::uint32_t maximum) {
    return {Kind::PinTooLong, maximum, fmt::format("a PIN must be at most {} digits", maximum)};
}

CredentialError CredentialError::pin_too_easy() {
    return {Kind::PinTooEasy, 0, "that PIN is too easy to guess \u2014 avoid repeated or sequential digits"};
}

CredentialError CredentialError::password_too_short(std::uint32_t minimum) {
    return {Kind::PasswordTooShort, minimum,
            fmt::format("a password must be at least {} characters \u2014 or use a 4 to 6 digit PIN", minimum)};
}

CredentialError CredentialError::password_too_long(std::uint32_t maximum) {
    return {Kind::PasswordTooLong, maximum, fmt::format("a password must be at most {} characters", maximum)};
}

CredentialError CredentialError::password_edge_space() {
    return {Kind::PasswordEdgeSpace, 0, "a password cannot begin or end with a space"};
}

CredentialError CredentialError::hashing(std::string_view reason) {
    return {Kind::Hashing, 0, fmt::format("credential error: {}", reason)};
}

// An empty secret is not a PIN, so check_secret judges it by the password rules and finds it too
// short.
bool is_pin(std::string_view secret) noexcept {
    return !secret.empty() && std::all_of(secret.begin(), secret.end(), is_ascii_digit);
}

std::optional<CredentialError> check_pin(std::string_view pin) {
    if (pin.size() < PIN_MIN_DIGITS) return CredentialError::pin_too_short(PIN_MIN_DIGITS);
    if (pin.size() > PIN_MAX_DIGITS) return CredentialError::pin_too_long(PIN_MAX_DIGITS);
    if (is_easy_pin(pin)) return CredentialError::pin_too_easy();
    return std::nullopt;
}

std::optional<CredentialError> check_password(std::string_view password) {
    const auto chars = unicode::count_scalars(password);
    if (chars < PASSWORD_MIN_CHARS) return CredentialError::password_too_short(PASSWORD_MIN_CHARS);
    if (chars > PASSWORD_MAX_CHARS) return CredentialError::password_too_long(PASSWORD_MAX_CHARS);
    // Trimming shortens the text exactly when there is white space at an edge. It comes after the
    // length tests, so " abc" is reported as too short.
    if (unicode::trim(password).size() != password.size()) return CredentialError::password_edge_space();
    return std::nullopt;
}

std::optional<CredentialError> check_secret(std::string_view secret) {
    // Digits alone are judged only as a PIN: "13579135" would be long enough for a password but is
    // refused as too long a PIN.
    return is_pin(secret) ? check_pin(secret) : check_password(secret);
}

std::string hash_secret(std::string_view secret) {
    if (auto refusal = check_secret(secret)) throw std::move(*refusal);

    phc::Bytes salt(salt_bytes);
    if (!fill_random(salt.data(), salt.size())) {
        throw CredentialError::hashing("the system's random source gave no bytes for the salt");
    }
    phc::Bytes output(output_bytes);
    // The default input must carry the same constants that are formatted below, or the string
    // would name costs its output was not made with.
    const int rc = run_argon2(Argon2Input{}, secret, salt, output);
    if (rc != ARGON2_OK) throw CredentialError::hashing(argon2_error_message(rc));

    // The 16 salt bytes take 22 Base64 characters and the 32 output bytes 43, which makes 97
    // characters in all.
    return fmt::format("$argon2id$v={}$m={},t={},p={}${}${}", static_cast<unsigned>(ARGON2_VERSION_13), hash_memory_kib,
                       hash_passes, hash_lanes, phc::encode_base64(salt.data(), salt.size()),
                       phc::encode_base64(output.data(), output.size()));
}

Verification verify_secret(std::string_view secret, std::string_view stored) {
    auto parsed = phc::parse(stored);
    // Only text that is not a PHC string yields an error. One that is well formed but cannot match
    // ends as a plain mismatch below.
    if (!parsed.value) return Verification{false, std::move(parsed.error)};
    const auto in = argon2_input_of(*parsed.value);
    // The length test keeps the cast to 32 bits in run_argon2 from cutting the secret short. The
    // PIN and password rules are not applied here, so tightening them does not stop an older
    // secret from verifying.
    if (!in || secret.size() > ARGON2_MAX_PWD_LENGTH) return Verification{};

    const auto& expected = *parsed.value->hash;
    phc::Bytes computed(expected.size());
    if (run_argon2(*in, secret, *parsed.value->salt, computed) != ARGON2_OK) return Verification{};
    // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp. Both
    // buffers have the same length because computed was sized from expected.
    return Verification{CRYPTO_memcmp(computed.data(), expected.data(), expected.size()) == 0, std::nullopt};
}

// Without a stored hash the caller still gets a string to verify, so that path costs an Argon2 run
// too. Otherwise the view points into pin_hash, which must outlive it.
std::string_view dummy_password_hash(const std::optional<std::string>& pin_hash) noexcept {
    return pin_hash ? std::string_view(*pin_hash) : DUMMY_HASH;
}

}  // namespace tarvenel::auth
