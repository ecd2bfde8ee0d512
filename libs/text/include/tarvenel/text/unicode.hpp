#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tarvenel/base/utf8.hpp"

// Text helpers that follow the Unicode rules for every script, independent of the process locale.
// Inputs and outputs are UTF-8. Ill-formed UTF-8 never throws: its bytes count as one character per
// maximal ill-formed sequence, are never white space, and are copied through unchanged.
namespace tarvenel::unicode {

// Removes characters with the White_Space property (including U+00A0 and U+3000) from both ends.
std::string trim(std::string_view text);
// Whether any character of the text, inner ones included, has the White_Space property.
bool has_white_space(std::string_view text);

// Full case mapping of the root locale: "ß" upper-cases to "SS", final sigma lower-cases to "ς".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

std::size_t count_scalars(std::string_view text);

}  // namespace tarvenel::unicode
