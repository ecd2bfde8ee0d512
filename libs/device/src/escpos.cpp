#include "tarvenel/device/escpos.hpp"

#include <algorithm>
#include <initializer_list>

namespace tarvenel::device {

namespace {

constexpr std::uint32_t BAND_ROWS = 256;
// Room for the commands of a receipt of up to six bands; a longer one grows the buffer.
constexpr std::size_t COMMAND_ROOM = 64;

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }

void put_u16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put_ending(Bytes& out, bool cut) {
    put(out, {0x1B, 0x64, 0x04});                 // print and feed four lines
    if (cut) put(out, {0x1D, 0x56, 0x42, 0x00});  // feed to the cutter, partial cut
}

}  // namespace

Bytes escpos_raster_receipt(std::span<const std::uint8_t> data, std::uint32_t width_dots, std::uint32_t rows,
                            bool cut) {
    const std::size_t row_bytes = (static_cast<std::size_t>(width_dots) + 7) / 8;
    Bytes out;
    out.reserve(data.size() + COMMAND_ROOM);
    put(out, {0x1B, 0x40, 0x1B, 0x61, 0x00});  // initialise, left justification
    for (std::uint32_t start = 0; start < rows; start += BAND_ROWS) {
        const std::uint32_t band = std::min(BAND_ROWS, rows - start);
        put(out, {0x1D, 0x76, 0x30, 0x00});  // GS v 0, normal scale
        put_u16(out, static_cast<std::uint32_t>(row_bytes));
        put_u16(out, band);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(start * row_bytes);
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(band * row_bytes));
    }
    put_ending(out, cut);
    return out;
}

Bytes escpos_test_page(const std::array<std::string, 4>& lines, bool cut) {
    Bytes out;
    put(out, {0x1B, 0x40, 0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01});  // initialise, centre, bold on
    for (char c : std::string_view("Tarvenel")) out.push_back(static_cast<std::uint8_t>(c));
    put(out, {0x0A, 0x1B, 0x45, 0x00});
    for (const auto& line : lines) {
        out.insert(out.end(), line.begin(), line.end());
        out.push_back(0x0A);
    }
    put_ending(out, cut);
    return out;
}

}  // namespace tarvenel::device
