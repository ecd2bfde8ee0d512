/*
 * Turns short secrets into text that can be stored, and back. Sealing loads the key file, making
 * it if there is none, draws a fresh nonce, encrypts with the caller's additional data mixed into
 * the tag, and encodes nonce, ciphertext and tag as one Base64 string behind a version prefix.
 * Unsealing walks the same layout backwards and answers with no value on failure, where sealing
 * throws. The key is read from disk for each call and lives only in a local object that wipes
 * itself.
 */
#include "core/seal.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/error.hpp"
#include "tarvenel/base/fd.hpp"

namespace tarvenel::store {

namespace {

constexpr std::string_view PREFIX = "v1:";
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

// The key in memory, wiped when it goes.
struct SealKey {
    std::array<unsigned char, KEY_SIZE> bytes{};
    ~SealKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// A short file is kept apart from a failed read because it may be a key that another caller is
// still writing, which is worth waiting for.
enum class KeyRead { ok, missing, short_file, failed };

// Fills the key from exactly KEY_SIZE bytes, looping because a read may return fewer than asked.
// With O_NOFOLLOW a symbolic link at the path counts as failed, not as missing, so no key is
// created in its place.
KeyRead read_key(const std::filesystem::path& path, SealKey& key) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::failed;
    std::size_t got = 0;
    while (got < KEY_SIZE) {
        ssize_t n = ::read(fd.fd, key.bytes.data() + got, KEY_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return KeyRead::failed;
        if (n == 0) return KeyRead::short_file;
        got += static_cast<std::size_t>(n);
    }
    unsigned char extra = 0;
    if (::read(fd.fd, &extra, 1) != 0) return KeyRead::failed;  // a longer file is not one of ours
    return KeyRead::ok;
}

[[noreturn]] void key_file_fault(const std::filesystem::path& path, std::string_view what) {
    throw ApiError::tooling("the sealing key " + path.string() + " " + std::string(what));
}

// Reads the key, making it first when there is none. Two callers racing to make it: the one whose
// exclusive create wins writes it, the other waits briefly for the winner's bytes and reads them.
void load_or_create_key(const std::filesystem::path& path, SealKey& key) {
    if (path.empty()) key_file_fault(path, "has no place configured");
    // A short file costs 20 ms a round, so 50 rounds wait about one second for another writer
    // before the key is reported as incomplete.
    for (int attempt = 0; attempt < 50; ++attempt) {
        switch (read_key(path, key)) {
            case KeyRead::ok:
                return;
            case KeyRead::failed:
                key_file_fault(path, "cannot be read");
            case KeyRead::short_file:
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            case KeyRead::missing:
                break;
        }
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.fd < 0) {
            if (errno == EEXIST) continue;  // another caller made it first: read theirs
            key_file_fault(path, "cannot be created");
        }
        if (RAND_bytes(key.bytes.data(), static_cast<int>(KEY_SIZE)) != 1) key_file_fault(path, "has no random source");
        std::size_t put = 0;
        while (put < KEY_SIZE) {
            ssize_t n = ::write(fd.fd, key.bytes.data() + put, KEY_SIZE - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) key_file_fault(path, "cannot be written");
            put += static_cast<std::size_t>(n);
        }
        // The key must reach the disk before anything is sealed under it: a value that outlives
        // its key can never be opened.
        if (::fsync(fd.fd) != 0) key_file_fault(path, "cannot be written");
        return;
    }
    key_file_fault(path, "is incomplete");
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string base64_encode(const std::string& raw) {
    // Every started group of three bytes becomes four characters: 38 raw bytes give 4 * (40 / 3) =
    // 52. The encoder also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((raw.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(raw), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Sized for the decoder's full output, padding included: 52 characters give 39 bytes, and one
    // trailing '=' then brings the size down to 38.
    std::string out(text.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(text), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.back() == '=') --size;
    if (text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

}  // namespace

std::string seal(const StoreConfig& config, std::string_view aad, std::string_view plain) {
    SealKey key;
    load_or_create_key(config.seal_key_file, key);

    // One buffer holds nonce, ciphertext and tag in that order. GCM ciphertext is as long as its
    // plain text, so a 10-byte secret takes 12 + 10 + 16 = 38 bytes.
    std::string raw(NONCE_SIZE + plain.size() + TAG_SIZE, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (RAND_bytes(out, static_cast<int>(NONCE_SIZE)) != 1) throw ApiError::tooling("no random source for sealing");

    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order is fixed by GCM: key and nonce, then the additional data (no output buffer), then
    // the text, and the tag only after the final step. The first failing call skips the rest.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), out) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out + NONCE_SIZE, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + NONCE_SIZE + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE),
                            out + NONCE_SIZE + plain.size()) == 1;
    if (!ok) throw ApiError::tooling("the secret could not be sealed");
    return std::string(PREFIX) + base64_encode(raw);
}

// Never creates a key, unlike seal: a new one could not open a value that already exists.
std::optional<std::string> unseal(const StoreConfig& config, std::string_view aad, std::string_view sealed) {
    if (!sealed.starts_with(PREFIX)) return std::nullopt;
    auto raw = base64_decode(sealed.substr(PREFIX.size()));
    // At least 28 bytes must be there, or the subtraction that gives the body's length below would
    // wrap around.
    if (!raw || raw->size() < NONCE_SIZE + TAG_SIZE) return std::nullopt;
    SealKey key;
    if (config.seal_key_file.empty() || read_key(config.seal_key_file, key) != KeyRead::ok) return std::nullopt;

    const auto* in = bytes_of(*raw);
    const std::size_t body = raw->size() - NONCE_SIZE - TAG_SIZE;
    std::string plain(body, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::array<unsigned char, TAG_SIZE> tag{};
    std::memcpy(tag.data(), in + NONCE_SIZE + body, TAG_SIZE);

    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The expected tag has to be set before the final step, which compares it. Until that step
    // succeeds the decrypted bytes are unverified, so they are wiped and not returned on failure.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out, &len, in + NONCE_SIZE, static_cast<int>(body)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace tarvenel::store
