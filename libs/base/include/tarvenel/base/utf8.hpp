#pragma once
// Well-formed UTF-8, checked without any library: the one validator of the program.

#include <cstddef>
#include <string_view>

namespace tarvenel::unicode {

// Length of the valid UTF-8 sequence that starts at `at` with a byte of 0x80 or above, or 0:
// no overlong forms, surrogates, code points above U+10FFFF or stray continuation bytes.
std::size_t utf8_length(std::string_view s, std::size_t at);

// Well-formed UTF-8 from end to end.
bool is_valid_utf8(std::string_view text);

}  // namespace tarvenel::unicode
