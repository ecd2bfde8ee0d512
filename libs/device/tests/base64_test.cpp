/*
 * Checks decode_base64 from two sides: a table of short inputs with their exact result or error
 * text, and a round trip over every byte value. The round trip carries its own small encoder, so
 * the decoder is measured against independent code. Both tests compare whole variants, so a wrong
 * kind of result fails just as a wrong value does.
 */
#include "tarvenel/device/base64.hpp"

#include <gtest/gtest.h>

namespace tarvenel::device {
namespace {

// The expected side holds bytes when the text must decode and the error message when it must be
// refused.
struct Case {
    std::string text;
    std::variant<Bytes, std::string> expected;
};

// Control bytes and bytes from 0x7F up are escaped, so a newline or a NUL in an input stays
// visible in the failure message.
std::string show(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        out += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    return out;
}

// Unused bits of the last symbol must be zero. In "QR==" the R is 17, binary 010001, and one
// output byte needs only its top two bits; the remaining 0001 makes it invalid, whereas Q, 010000,
// passes.
TEST(Base64, DecodesOnlyTheStrictForm) {
    const std::vector<Case> cases = {
        {"", Bytes{}},
        {"QQ==", Bytes{'A'}},
        {"QUI=", Bytes{'A', 'B'}},
        {"QUJD", Bytes{'A', 'B', 'C'}},
        {"+/8A", Bytes{0xFB, 0xFF, 0x00}},
        {"Q", std::string("Invalid input length: 1")},
        {"QUJDR", std::string("Invalid input length: 5")},
        {"Q===", std::string("Invalid symbol 61, offset 1.")},
        {"QQ", std::string("Invalid padding")},
        {"QQ=", std::string("Invalid padding")},
        {"QUI", std::string("Invalid padding")},
        {"QUI==", std::string("Invalid padding")},
        {"QUJD=", std::string("Invalid symbol 61, offset 4.")},
        {"QR==", std::string("Invalid last symbol 82, offset 1.")},
        {"QUJ=", std::string("Invalid last symbol 74, offset 2.")},
        {"Q\nQ=", std::string("Invalid symbol 10, offset 1.")},
        {"QQ==QQ==", std::string("Invalid symbol 61, offset 2.")},
        {"QQ=A", std::string("Invalid symbol 61, offset 2.")},
        {"====", std::string("Invalid symbol 61, offset 0.")},
        {"QUJD QQ==", std::string("Invalid symbol 32, offset 4.")},
        {"QUJ-", std::string("Invalid symbol 45, offset 3.")},
        {"QUJ_", std::string("Invalid symbol 95, offset 3.")},
        {std::string("QU\xC3\xA9", 4), std::string("Invalid symbol 195, offset 2.")},
        {std::string("QQ=\0", 4), std::string("Invalid symbol 61, offset 2.")},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.expected) << show(c.text);
}

TEST(Base64, RoundTripsEveryByteValue) {
    // 256 bytes, then each shorter tail, so that all three group endings are decoded.
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    // 256 is 85 groups of three and one byte over, ending in "=="; 255 fills its groups exactly;
    // 254 leaves two bytes over, ending in "=".
    for (std::size_t len : {256u, 255u, 254u}) {
        const Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(len));
        std::string text;
        for (std::size_t i = 0; i < len; i += 3) {
            // Packs three bytes into 24 bits, which are then cut into four 6-bit symbols. Missing
            // bytes count as zero, so the unused bits are zero as the strict form demands.
            const std::uint32_t n =
                (data[i] << 16) | ((i + 1 < len ? data[i + 1] : 0) << 8) | (i + 2 < len ? data[i + 2] : 0);
            text += ALPHABET[(n >> 18) & 63];
            text += ALPHABET[(n >> 12) & 63];
            text += i + 1 < len ? ALPHABET[(n >> 6) & 63] : '=';
            text += i + 2 < len ? ALPHABET[n & 63] : '=';
        }
        EXPECT_EQ(decode_base64(text), (std::variant<Bytes, std::string>(data))) << len;
    }
}

}  // namespace
}  // namespace tarvenel::device
