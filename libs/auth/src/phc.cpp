/*
 * Reads PHC strings into their parts and converts bytes to and from unpadded Base64. parse splits
 * the text at '$' and walks the fields once from left to right, taking each optional part if the
 * current field looks like it and stopping at the first error. It checks form only; whether the
 * algorithm, parameters and sizes make sense is left to the caller.
 */
#include "phc.hpp"

#include <algorithm>

namespace tarvenel::auth::phc {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t max_symbol_length = 32;

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Identifiers and parameter names: [a-z0-9-]{1,32}.
bool is_symbol(std::string_view text) {
    return !text.empty() && text.size() <= max_symbol_length && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Parameter values: [a-zA-Z0-9/+.-]+.
bool is_value(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return base64_value(c) >= 0 || c == '.' || c == '-'; });
}

// Keeps empty pieces: "m=64,,t=1" gives three, and empty text gives one empty piece. The result
// therefore has at least one element, which parse relies on when it reads fields[0].
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The reasons passed in are fixed texts that quote nothing from the stored hash, so the error can
// be logged.
ParseResult failure(std::string why) { return ParseResult{std::nullopt, "stored hash is not a PHC string: " + why}; }

}  // namespace

std::string encode_base64(const unsigned char* data, std::size_t size) {
    std::string out;
    // The exact length, rounded up: 16 bytes give (64 + 2) / 3 = 22 and 32 bytes give 43.
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One byte left over fills two symbols, the second ending in four zero bits: 0xFF becomes
    // "/w". Two bytes fill three symbols with two zero bits at the end.
    if (size - i == 1) {
        const std::uint32_t n = std::uint32_t{data[i]} << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (size - i == 2) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> decode_base64(std::string_view text) {
    // A single symbol left over holds 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        const int value = base64_value(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        // Each symbol adds 6 bits and a byte leaves as soon as 8 are there. For "/w" that is 12
        // bits: 0xFF goes out and four zero bits stay.
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<unsigned char>(bits >> pending));
            bits &= (1u << pending) - 1;
        }
    }
    // What remains are the unused bits of the last symbol. "/x" would decode to 0xFF like "/w" but
    // leaves a 1 here and is refused.
    if (bits != 0) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range is
    // tested once at the end. "0" itself is accepted.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

ParseResult parse(std::string_view text) {
    if (text.empty() || text.front() != '$') return failure("it does not begin with '$'");
    const auto fields = split(text.substr(1), '$');
    if (fields.size() > 5) return failure("too many fields");

    PhcString out;
    out.id = fields[0];
    if (!is_symbol(out.id)) return failure("bad algorithm identifier");

    std::size_t next = 1;
    if (next < fields.size() && fields[next].starts_with("v=")) {
        out.version = parse_decimal(fields[next].substr(2));
        if (!out.version) return failure("bad version");
        ++next;
    }
    // An '=' marks the parameter field, since unpadded Base64 cannot contain one. A salt that
    // follows the identifier directly is therefore not mistaken for parameters.
    if (next < fields.size() && fields[next].find('=') != std::string_view::npos) {
        for (const auto pair : split(fields[next], ',')) {
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) return failure("parameter without a value");
            const auto name = pair.substr(0, equals);
            const auto value = pair.substr(equals + 1);
            if (!is_symbol(name) || !is_value(value)) return failure("bad parameter");
            // With repeats refused, a reader of params need not decide which value wins, and their
            // order carries no meaning.
            if (std::any_of(out.params.begin(), out.params.end(), [&](const auto& p) { return p.first == name; })) {
                return failure("repeated parameter");
            }
            out.params.emplace_back(name, value);
        }
        ++next;
    }
    if (next < fields.size()) {
        // An empty field here gives a salt that is present with zero bytes, whereas an empty hash
        // is refused below.
        out.salt = decode_base64(fields[next]);
        if (!out.salt) return failure("bad salt encoding");
        ++next;
    }
    if (next < fields.size()) {
        if (fields[next].empty()) return failure("empty hash");
        out.hash = decode_base64(fields[next]);
        if (!out.hash) return failure("bad hash encoding");
        ++next;
    }
    // The limit of five fields does not catch this when optional ones are absent:
    // "$id$salt$hash$x" has only four.
    if (next < fields.size()) return failure("unexpected field after the hash");
    return ParseResult{std::move(out), {}};
}

}  // namespace tarvenel::auth::phc
