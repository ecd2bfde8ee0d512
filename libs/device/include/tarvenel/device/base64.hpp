#pragma once
// Strict standard Base64: "+" and "/", "=" padding required, nothing else allowed in the text, and
// the unused bits of the last symbol zero. The receipt bitmap arrives in it.

#include <string>
#include <string_view>
#include <variant>

#include "tarvenel/device/escpos.hpp"

namespace tarvenel::device {

// The decoded bytes, or the description of the first fault: "Invalid symbol {}, offset {}.",
// "Invalid last symbol {}, offset {}.", "Invalid input length: {}" or "Invalid padding".
std::variant<Bytes, std::string> decode_base64(std::string_view text);

}  // namespace tarvenel::device
