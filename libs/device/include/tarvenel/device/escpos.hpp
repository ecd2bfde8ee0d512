#pragma once
// The two ESC/POS streams the till sends: a receipt drawn as a one-bit bitmap, and a text test page.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvenel::device {

using Bytes = std::vector<std::uint8_t>;

// `data` holds `rows` rows of (width_dots + 7) / 8 bytes each, most significant bit leftmost; the
// caller has checked that width_dots and rows are at least 1 and that the length matches.
Bytes escpos_raster_receipt(std::span<const std::uint8_t> data, std::uint32_t width_dots, std::uint32_t rows, bool cut);

// The lines go out as their UTF-8 bytes, each followed by a line feed, uninspected.
Bytes escpos_test_page(const std::array<std::string, 4>& lines, bool cut);

}  // namespace tarvenel::device
