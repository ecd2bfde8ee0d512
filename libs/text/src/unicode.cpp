/*
 * Walks texts by code point to trim, test and count, and hands case mapping to ICU. The walking
 * functions share one decoder that moves a byte offset forward, so each loop ends once the offset
 * reaches the text's size.
 */
#include "tarvenel/text/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <limits>
#include <stdexcept>

#include "tarvenel/text/code_points.hpp"

namespace tarvenel::unicode {

namespace {

using CaseMapping = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode&);

// ICU copies ill-formed UTF-8 through unchanged, which is what callers of these helpers expect.
std::string map_case(std::string_view text, CaseMapping mapping) {
    // ICU takes the length as an int32_t, so a longer text must be refused before the cast below.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("text too long for case mapping");
    }
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    // ICU functions return at once when the status passed in already holds a failure, so it has to
    // start as success.
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkish dotless i, no Lithuanian dot, whatever the environment says.
    mapping("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("case mapping failed: ") + u_errorName(status));
    return out;
}

// Ill-formed bytes arrive as -1 and count as not white, so trimming stops at them.
bool is_white_space(std::int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding into a copy keeps begin in front of the first character that is not white.
        std::size_t next = begin;
        if (!is_white_space(detail::next_code_point(text, next))) break;
        begin = next;
    }
    // Still scans forwards, moving end past each character that is not white. For " a b " begin is
    // 1 and end goes to 2, then 4, giving "a b". If all is white, end stays at begin and the
    // result is empty.
    std::size_t end = begin;
    for (std::size_t offset = begin; offset < text.size();) {
        if (!is_white_space(detail::next_code_point(text, offset))) end = offset;
    }
    return std::string(text.substr(begin, end - begin));
}

bool has_white_space(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        if (is_white_space(detail::next_code_point(text, offset))) return true;
    }
    return false;
}

std::string to_lower(std::string_view text) { return map_case(text, &icu::CaseMap::utf8ToLower); }

std::string to_upper(std::string_view text) { return map_case(text, &icu::CaseMap::utf8ToUpper); }

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    // Counts code points, not visible characters: an e followed by a combining accent counts as
    // two.
    for (std::size_t offset = 0; offset < text.size(); ++count) detail::next_code_point(text, offset);
    return count;
}

}  // namespace tarvenel::unicode
