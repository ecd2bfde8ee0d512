#pragma once
// The PHC string format: $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]],
// with salt and hash in Base64 of the standard alphabet without padding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvenel::auth::phc {

using Bytes = std::vector<unsigned char>;

std::string encode_base64(const unsigned char* data, std::size_t size);
// Refuses padding, characters outside the alphabet, a length of 4n+1 and non-zero unused bits
// (so each byte string has exactly one spelling).
std::optional<Bytes> decode_base64(std::string_view text);

// A decimal without sign or leading zeros that fits 32 bits.
std::optional<std::uint32_t> parse_decimal(std::string_view text);

struct PhcString {
    std::string_view id;
    std::optional<std::uint32_t> version;
    std::vector<std::pair<std::string_view, std::string_view>> params;  // in the string's order
    std::optional<Bytes> salt;
    std::optional<Bytes> hash;
};

struct ParseResult {
    std::optional<PhcString> value;
    std::string error;  // why the text is not a PHC string, when value is empty
};

// Views in the result point into text.
ParseResult parse(std::string_view text);

}  // namespace tarvenel::auth::phc
