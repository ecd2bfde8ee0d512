/*
 * Checks text for well-formed UTF-8, stepping over ASCII bytes itself and measuring each longer
 * sequence with utf8_length, where 0 means malformed.
 */
#include "tarvenel/base/utf8.hpp"

namespace tarvenel::unicode {

std::size_t utf8_length(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // ASCII gives 0 here too, so callers must handle it first.
    if (b0 < 0xC2) {
        return 0;
    } else if (b0 <= 0xDF) {
        need = 1;
    } else if (b0 <= 0xEF) {
        need = 2;
        // Narrows the second byte to refuse overlong forms: E0 80 80 would encode U+0000 in three
        // bytes.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Subtracting cannot wrap while at is within s.
    if (s.size() - at <= need) return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace tarvenel::unicode
