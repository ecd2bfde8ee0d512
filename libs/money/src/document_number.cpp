/*
 * Builds and checks sale document numbers and words the errors for those refused. compose checks
 * each part's byte length and characters, then the sequence, and passes the assembled text to
 * parse, which alone calls the DocumentNumber constructor. Both read text by code point, so a
 * refused multi-byte character is reported whole, and char_literal makes it printable for the
 * message.
 */
#include "tarvenel/money/document_number.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "tarvenel/text/code_points.hpp"

namespace tarvenel::money {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_ascii_alnum(std::int32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_number_character(std::int32_t c) { return is_ascii_alnum(c) || c == '-' || c == '/'; }

// Throws illegal_character for the first code point that `allowed` refuses.
template <typename Allowed>
void require_characters(std::string_view text, Allowed allowed) {
    // The header has no step because next_code_point moves offset past what it read.
    for (std::size_t offset = 0; offset < text.size();) {
        const std::int32_t c = unicode::detail::next_code_point(text, offset);
        // A negative result means ill-formed UTF-8; it is caught before the cast below, which
        // would turn it into a huge code point.
        if (c < 0) throw DocumentNumberError::illegal_character(replacement_character);
        if (!allowed(c)) throw DocumentNumberError::illegal_character(static_cast<char32_t>(c));
    }
}

// Length is in bytes and is tested first. Components take letters and digits only, not the '-' and
// '/' that parse accepts, so the two dashes in a composed number are the ones compose adds.
void require_component(std::string_view text, std::string_view name, std::size_t minimum, std::size_t maximum) {
    if (text.size() < minimum || text.size() > maximum) {
        throw DocumentNumberError::component_length(name, text.size(), minimum, maximum);
    }
    require_characters(text, is_ascii_alnum);
}

// Shown as \u{..}: controls, format and unassigned characters, separators other than the plain
// space, and combining marks, which would otherwise attach to the quote before them.
bool needs_escape(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    // The plain space belongs to U_SPACE_SEPARATOR, so it has to leave before the switch.
    if (c == U' ') return false;
    // The switch does not list the mark categories; a combining accent such as U+0301 is caught
    // here.
    if (u_hasBinaryProperty(scalar, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(scalar)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string char_literal(char32_t character) {
    std::string out = "'";
    switch (character) {
        case U'\'':
            out += "\\'";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            if (needs_escape(character)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(character));
            } else {
                unicode::detail::append_utf8(out, character);
            }
    }
    out += '\'';
    return out;
}

// Leaves the detail fields at their defaults; each factory then sets those that belong to its
// kind.
DocumentNumberError::DocumentNumberError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

DocumentNumberError DocumentNumberError::empty() {
    return DocumentNumberError(Kind::empty, "document number cannot be empty");
}

DocumentNumberError DocumentNumberError::too_long(std::size_t length, std::size_t maximum) {
    DocumentNumberError e(Kind::too_long,
                          fmt::format("document number is {} characters, maximum is {}", length, maximum));
    e.length_ = length;
    e.maximum_ = maximum;
    return e;
}

DocumentNumberError DocumentNumberError::component_length(std::string_view component, std::size_t length,
                                                          std::size_t minimum, std::size_t maximum) {
    DocumentNumberError e(Kind::component_length, fmt::format("{} component is {} characters, must be {}-{}", component,
                                                              length, minimum, maximum));
    e.component_ = component;
    e.length_ = length;
    e.minimum_ = minimum;
    e.maximum_ = maximum;
    return e;
}

DocumentNumberError DocumentNumberError::sequence_too_large(std::uint32_t sequence, std::uint32_t maximum) {
    DocumentNumberError e(Kind::sequence_too_large,
                          fmt::format("sequence {} exceeds the per-till annual maximum of {}", sequence, maximum));
    e.sequence_ = sequence;
    e.maximum_ = maximum;
    return e;
}

DocumentNumberError DocumentNumberError::illegal_character(char32_t character) {
    DocumentNumberError e(Kind::illegal_character,
                          fmt::format("document number contains illegal character {}", char_literal(character)));
    e.character_ = character;
    return e;
}

DocumentNumber DocumentNumber::compose(std::string_view prefix, std::string_view till, std::string_view fiscal_year,
                                       std::uint32_t sequence, unsigned width) {
    require_component(prefix, "store", 1, 3);
    require_component(till, "till", 2, 2);
    require_component(fiscal_year, "fiscal year", 2, 2);
    // Six digits at most keep the longest result, 3+2+1+2+1+6 = 15 bytes, inside the 16 that parse
    // allows.
    if (sequence > max_sequence) throw DocumentNumberError::sequence_too_large(sequence, max_sequence);
    // A width out of range is corrected, not refused: 2 becomes 4 and 9 becomes 6.
    const unsigned digits = std::clamp(width, min_width, max_width);
    // The inner braces take the width from digits: 7 at width 4 gives 0007, while 123456 at width
    // 4 keeps its six digits.
    return parse(fmt::format("{}{}-{}-{:0{}}", prefix, till, fiscal_year, sequence, digits));
}

DocumentNumber DocumentNumber::parse(std::string_view text) {
    if (text.empty()) throw DocumentNumberError::empty();
    // Length comes before characters, so an overlong text with illegal characters is reported as
    // too long.
    if (text.size() > max_length) throw DocumentNumberError::too_long(text.size(), max_length);
    require_characters(text, is_number_character);
    return DocumentNumber(std::string(text));
}

}  // namespace tarvenel::money
