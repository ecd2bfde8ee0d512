/*
 * Folds a text in one pass over its code points, swapping each letter found in a compile-time
 * table for its plain spelling and copying all else byte for byte, then lower-cases the result. A
 * search text matches a stored name only if both were folded by the same table, so changing an
 * entry calls for folding stored results again.
 */
#include "tarvenel/text/search.hpp"

#include <array>
#include <utility>

#include "tarvenel/text/unicode.hpp"
#include "tarvenel/text/code_points.hpp"

namespace tarvenel::text {

namespace {

// The bounds must cover every letter listed below. One outside them would index past the array,
// which stops the compile-time evaluation and so the build.
constexpr char32_t table_first = 0x00C0;
constexpr char32_t table_last = 0x017E;

// Each plain spelling with the letters it stands for. Letters of the same block that are missing
// here (Ð, Ğ, Ł, Þ and others) are left alone and only lower-cased.
constexpr std::pair<const char*, const char32_t*> replacements[] = {
    {"A", U"ÀÁÂÃÄÅĀĂĄ"}, {"a", U"àáâãäåāăą"}, {"AE", U"Æ"},         {"ae", U"æ"},         {"C", U"ÇĆĈĊČ"},
    {"c", U"çćĉċč"},     {"d", U"ð"},         {"E", U"ÈÉÊËĒĔĖĘĚ"},  {"e", U"èéêëēĕėęě"},  {"g", U"ĝğġģ"},
    {"h", U"ĥħ"},        {"I", U"ÌÍÎÏĨĪĬĮ"},  {"i", U"ìíîïĩīĭį"},   {"j", U"ĵ"},          {"k", U"ķ"},
    {"l", U"ĺļľł"},      {"N", U"ÑŃŅŇ"},      {"n", U"ñńņň"},       {"O", U"ÒÓÔÕÖØŌŎŐ"},  {"o", U"òóôõöøōŏő"},
    {"OE", U"Œ"},        {"oe", U"œ"},        {"r", U"ŕŗř"},        {"S", U"ŚŜŞŠ"},       {"s", U"śŝşš"},
    {"ss", U"ß"},        {"t", U"ţťŧ"},       {"U", U"ÙÚÛÜŨŪŬŮŰŲ"}, {"u", U"ùúûüũūŭůűų"}, {"w", U"ŵ"},
    {"Y", U"ÝŸ"},        {"y", U"ýÿ"},        {"Z", U"ŹŻŽ"},        {"z", U"źżž"},
};

using Lookup = std::array<const char*, table_last - table_first + 1>;

constexpr Lookup make_lookup() {
    // Entries start as null, which marks a letter without a replacement.
    Lookup lookup{};
    for (const auto& [plain, letters] : replacements) {
        for (const char32_t* c = letters; *c != 0; ++c) lookup[*c - table_first] = plain;
    }
    return lookup;
}

constexpr Lookup lookup = make_lookup();

}  // namespace

std::string fold_for_search(std::string_view text) {
    std::string replaced;
    // Enough for the whole pass: letters in the table's range take two bytes in UTF-8 and their
    // replacements one or two.
    replaced.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        const std::int32_t c = unicode::detail::next_code_point(text, offset);
        // Ill-formed bytes decode to -1, fail the first comparison and are copied as they are.
        if (c >= static_cast<std::int32_t>(table_first) && c <= static_cast<std::int32_t>(table_last) &&
            lookup[c - table_first] != nullptr) {
            replaced += lookup[c - table_first];
        } else {
            replaced.append(text.substr(start, offset - start));
        }
    }
    // Lower-casing comes last so that it also covers the capitals from the table: "Œuf" becomes
    // "OEuf", then "oeuf".
    return unicode::to_lower(replaced);
}

}  // namespace tarvenel::text
