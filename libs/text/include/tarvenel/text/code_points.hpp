#pragma once
// Reading UTF-8 a code point at a time, for the libraries that walk texts by their characters.

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvenel::unicode::detail {

// Decodes the code point at `offset` and moves past it. An ill-formed sequence yields -1 and is
// skipped as its maximal ill-formed part, the same unit that would become one U+FFFD.
inline std::int32_t next_code_point(std::string_view text, std::size_t& offset) noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    return c;
}

inline void append_utf8(std::string& out, char32_t scalar) {
    char buffer[U8_MAX_LENGTH];
    std::size_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, sizeof buffer, static_cast<UChar32>(scalar), error);
    if (!error) out.append(buffer, length);
}

}  // namespace tarvenel::unicode::detail
