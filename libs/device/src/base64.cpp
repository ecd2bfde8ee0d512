/*
 * Decodes Base64 in two passes: the first finds where the symbols end and checks alphabet, length
 * and padding, the second packs six bits per symbol into bytes. The second pass can therefore look
 * symbols up without checking them, and only the leftover bits remain to be judged at its end.
 */
#include "tarvenel/device/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace tarvenel::device {

namespace {

constexpr int NOT_A_SYMBOL = -1;

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    for (int& v : t) v = NOT_A_SYMBOL;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return t;
}
constexpr std::array<int, 256> TABLE = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::variant<Bytes, std::string> decode_base64(std::string_view text) {
    // The symbols end where the padding starts; padding may only stand in the last two places
    // of a group of four, and only padding may follow it.
    std::size_t symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') {
            if (i % 4 < 2) return invalid_symbol(byte, i);
            // A stray character after the padding is charged to the first "=": "QQ=A" reports
            // offset 2, not 3.
            for (std::size_t j = i + 1; j < text.size(); ++j)
                if (text[j] != '=') return invalid_symbol(byte, i);
            symbols = i;
            break;
        }
        if (TABLE[byte] == NOT_A_SYMBOL) return invalid_symbol(byte, i);
    }
    // A single symbol left over carries six bits, too few for a byte.
    if (symbols % 4 == 1) return fmt::format("Invalid input length: {}", symbols);
    const std::size_t padding = text.size() - symbols;
    if (padding != (4 - symbols % 4) % 4) return std::string("Invalid padding");

    Bytes out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Old bits simply fall off the top of `acc`; at most twelve are pending at a time, so none
        // still needed is lost.
        acc = (acc << 6) | static_cast<std::uint32_t>(TABLE[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // "QQ==" gives 0x41 and four zero bits. "QR==" would give the same byte but leaves 0001, so it
    // is refused at offset 1.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[symbols - 1]),
                           symbols - 1);
    return out;
}

}  // namespace tarvenel::device
