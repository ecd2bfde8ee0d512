#include "tarvenel/base/uuid.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tarvenel/base/hex.hpp"

namespace tarvenel {

namespace {

void random_fill(void* out, std::size_t size) {
    if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1) {
        throw std::runtime_error("random bytes unavailable");
    }
}

// Processes forked from this one: a child must not draw the bytes its parent has in stock.
std::atomic<unsigned> forks{0};

// The counter sits in the 12 bits of rand_a and the top 30 bits of rand_b. A fresh millisecond
// seeds it randomly in its lower half, which leaves at least 2^41 increments before it carries
// into the timestamp.
constexpr int COUNTER_BITS = 42;
constexpr std::uint64_t COUNTER_LIMIT = std::uint64_t{1} << COUNTER_BITS;

// The random bits come from a stock drawn from the generator a few hundred bytes at a time: each
// call into it takes its locks and checks for a fork, and with a few threads making ids at once a
// draw took several microseconds, more than the id around it.
struct V7State {
    std::mutex mutex;
    std::uint64_t millis = 0;
    std::uint64_t counter = 0;
    unsigned char stock[512];
    std::size_t used = sizeof stock;
    unsigned forks_seen = 0;

    // Under the lock.
    void draw(void* out, std::size_t size) {
        const unsigned now = forks.load(std::memory_order_relaxed);
        if (used + size > sizeof stock || forks_seen != now) {
            random_fill(stock, sizeof stock);
            used = 0;
            forks_seen = now;
        }
        std::memcpy(out, stock + used, size);
        std::memset(stock + used, 0, size);
        used += size;
    }
};

V7State& v7_state() {
    static V7State state;
    static std::once_flag watching;
    std::call_once(watching, [] { ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }); });
    return state;
}

}  // namespace

Uuid Uuid::v7() {
    // Ids date their creation, so they read the system clock, not the fixable business clock.
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::uint64_t clock_ms = wall < 0 ? 0 : static_cast<std::uint64_t>(wall);
    std::uint64_t millis = 0;
    std::uint64_t counter = 0;
    std::uint64_t tail = 0;
    {
        auto& s = v7_state();
        std::lock_guard lock(s.mutex);
        std::uint64_t drawn[2];
        s.draw(drawn, sizeof drawn);
        const std::uint64_t seed = drawn[0];
        tail = drawn[1];
        if (clock_ms > s.millis) {
            s.millis = clock_ms;
            s.counter = seed & (COUNTER_LIMIT / 2 - 1);
        } else if (++s.counter == COUNTER_LIMIT) {
            // Same millisecond (or the clock went back) and the counter is spent: borrow the
            // next millisecond rather than repeat or go backwards.
            ++s.millis;
            s.counter = seed & (COUNTER_LIMIT / 2 - 1);
        }
        millis = s.millis;
        counter = s.counter;
    }

    Uuid u;
    for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(millis >> (40 - 8 * i));
    u.bytes[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 38) & 0x0F));
    u.bytes[7] = static_cast<std::uint8_t>(counter >> 30);
    u.bytes[8] = static_cast<std::uint8_t>(0x80 | ((counter >> 24) & 0x3F));
    u.bytes[9] = static_cast<std::uint8_t>(counter >> 16);
    u.bytes[10] = static_cast<std::uint8_t>(counter >> 8);
    u.bytes[11] = static_cast<std::uint8_t>(counter);
    for (int i = 0; i < 4; ++i) u.bytes[12 + i] = static_cast<std::uint8_t>(tail >> (8 * i));
    return u;
}

Uuid Uuid::v5(const Uuid& ns, std::string_view name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, ns.bytes.data(), ns.bytes.size()) == 1 &&
                    EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &digest_len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || digest_len < 16) throw std::runtime_error("SHA-1 unavailable");

    Uuid u;
    std::memcpy(u.bytes.data(), digest, 16);
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x50);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return std::nullopt;
    Uuid u;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphenated && (at == 8 || at == 13 || at == 18 || at == 23)) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        const int hi = hex_value(text[at]);
        const int lo = hex_value(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        at += 2;
    }
    return u;
}

std::string Uuid::str() const {
    // Where each byte's two digits go in the 8-4-4-4-12 form.
    static constexpr std::array<std::size_t, 16> AT = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    const std::string hex = to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string out(36, '-');
    for (std::size_t i = 0; i < AT.size(); ++i) {
        out[AT[i]] = hex[2 * i];
        out[AT[i] + 1] = hex[2 * i + 1];
    }
    return out;
}

}  // namespace tarvenel

std::size_t std::hash<tarvenel::Uuid>::operator()(const tarvenel::Uuid& u) const noexcept {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    std::memcpy(&hi, u.bytes.data(), 8);
    std::memcpy(&lo, u.bytes.data() + 8, 8);
    // The leading bytes of a v7 id are a slowly moving clock: mix both halves.
    return static_cast<std::size_t>(hi * 0x9E3779B97F4A7C15ULL ^ (lo + 0x632BE59BD9B4E019ULL + (hi << 6) + (hi >> 2)));
}
