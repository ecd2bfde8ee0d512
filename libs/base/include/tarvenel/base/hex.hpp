#pragma once
// Hexadecimal digits, for percent escapes, UUID text, digests and bytea values.

#include <string>
#include <string_view>

namespace tarvenel {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower-case digits, two per byte.
inline std::string to_hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0f]);
    }
    return out;
}

// The bytes of a text of hexadecimal digit pairs (as the database writes them); a trailing odd
// digit is ignored and a non-digit reads as zero.
inline std::string from_hex(std::string_view hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        out.push_back(static_cast<char>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo)));
    }
    return out;
}

}  // namespace tarvenel
