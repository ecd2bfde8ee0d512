/*
 * Turns raw header pairs and body bytes into text for a log. Repairing a body and cutting one both
 * walk it with the same UTF-8 stepper, so they agree on where a character ends. Header lists go
 * value by value through the redaction rule. The functions share no state.
 */
#include <fmt/format.h>

#include <algorithm>

#include "tarvenel/base/ascii.hpp"
#include "tarvenel/mra/client.hpp"

namespace tarvenel::mra {

namespace {

// One step through UTF-8: a well-formed sequence, or a maximal ill-formed subpart of one (which
// becomes a single U+FFFD).
struct Step {
    std::size_t length;
    bool valid;
};

// Needs `at` below the size of `s`. The length is at least 1 even for a bad byte, so loops
// advancing by it end.
Step next_step(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return {1, true};
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // E0 and F0 would otherwise admit overlong forms, ED surrogates, and F4 code points above
        // U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t i = 1;
    while (i < n && at + i < s.size()) {
        const auto d = static_cast<unsigned char>(s[at + i]);
        if (d < (i == 1 ? lo : 0x80) || d > (i == 1 ? hi : 0xBF)) break;
        ++i;
    }
    // E2 82 followed by 41 gives {2, false}: the 41 is left for the next step.
    return {i, i == n};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step step = next_step(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        at += step.length;
    }
    return out;
}

std::string redact_header_value(std::string_view name, std::string_view value) {
    const std::string n = ascii::to_lower(name);
    const auto has = [&](std::string_view part) { return n.find(part) != std::string::npos; };
    // Mostly substring matches on the lower-cased name, so "X-Api-Key" and "Set-Cookie" are both
    // caught, whatever their value holds.
    if (has("api-key") || has("apikey") || n == "authorization" || n == "proxy-authorization" || has("cookie") ||
        has("token") || has("secret")) {
        return "<redacted>";
    }
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return "<not text>";
    }
    return std::string(value);
}

HeaderPairs loggable_headers(const HeaderPairs& headers) {
    HeaderPairs out;
    out.reserve(headers.size());
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) {
        std::string n = ascii::to_lower(name);
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
    }
    for (const std::string& n : names) {
        for (const auto& [name, value] : headers) {
            if (ascii::to_lower(name) == n) out.emplace_back(n, redact_header_value(n, value));
        }
    }
    return out;
}

std::string loggable_body(std::string_view text, std::size_t limit) {
    std::size_t chars = 0;
    std::size_t at = 0;
    while (at < text.size() && chars < limit) {
        at += next_step(text, at).length;
        ++chars;
    }
    // Tests the position, not the count, so a text of exactly `limit` characters comes back whole;
    // "abcd" with limit 3 stops at 3 and gives "abc… (4 bytes total)".
    if (at >= text.size()) return std::string(text);
    return fmt::format("{}\u2026 ({} bytes total)", text.substr(0, at), text.size());
}

}  // namespace tarvenel::mra
