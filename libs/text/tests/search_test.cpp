#include "tarvenel/text/search.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <map>
#include <string>

#include "tarvenel/text/unicode.hpp"

namespace tarvenel::text {
namespace {

std::string utf8(char32_t c) {
    char buffer[4];
    std::size_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, sizeof buffer, static_cast<UChar32>(c), error);
    return error ? std::string() : std::string(buffer, length);
}

TEST(FoldForSearchTest, Examples) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"Café Crème", "cafe creme"},
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"Œuvre", "oeuvre"},
        {"Ğ", "ğ"},
        {"ğ", "g"},
        {"Ð", "ð"},
        {"ð", "d"},
        {"", ""},
        {"ΑΘΗΝΑ", "αθηνα"},
        {"МОСКВА Ёж", "москва ёж"},
        {"  Æther, Ltd.  ", "  aether, ltd.  "},
        {"ŁÓDŹ", "łodz"},
        {"İzmir", "i\u0307zmir"},
        {"ŸÿÝý", "yyyy"},
        {"Ĳssel", "ĳssel"},
        {"e\u0301", "e\u0301"},  // a separate combining mark is not in the table
        {"\xff"
         "É",
         "\xff"
         "e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_for_search(c.input), c.expected) << c.input;
    }
}

// Every letter of U+00C0..U+017E is either replaced by the plain letters of its row, or left as it
// is and only lower-cased; nothing in the block is forgotten.
TEST(FoldForSearchTest, ReplacementTableCoversTheLatinBlock) {
    const std::map<std::string, std::string> rows = {
        {"A", "ÀÁÂÃÄÅĀĂĄ"}, {"a", "àáâãäåāăą"}, {"AE", "Æ"},         {"ae", "æ"},         {"C", "ÇĆĈĊČ"},
        {"c", "çćĉċč"},     {"d", "ð"},         {"E", "ÈÉÊËĒĔĖĘĚ"},  {"e", "èéêëēĕėęě"},  {"g", "ĝğġģ"},
        {"h", "ĥħ"},        {"I", "ÌÍÎÏĨĪĬĮ"},  {"i", "ìíîïĩīĭį"},   {"j", "ĵ"},          {"k", "ķ"},
        {"l", "ĺļľł"},      {"N", "ÑŃŅŇ"},      {"n", "ñńņň"},       {"O", "ÒÓÔÕÖØŌŎŐ"},  {"o", "òóôõöøōŏő"},
        {"OE", "Œ"},        {"oe", "œ"},        {"r", "ŕŗř"},        {"S", "ŚŜŞŠ"},       {"s", "śŝşš"},
        {"ss", "ß"},        {"t", "ţťŧ"},       {"U", "ÙÚÛÜŨŪŬŮŰŲ"}, {"u", "ùúûüũūŭůűų"}, {"w", "ŵ"},
        {"Y", "ÝŸ"},        {"y", "ýÿ"},        {"Z", "ŹŻŽ"},        {"z", "źżž"},
    };
    const std::string kept = "Ð×Þ÷þĎďĐđĜĞĠĢĤĦİıĲĳĴĶĸĹĻĽĿŀŁŉŊŋŔŖŘŢŤŦŴŶŷ";

    std::map<std::string, std::string> plain_of;
    for (const auto& [plain, letters] : rows) {
        for (std::size_t i = 0; i < letters.size(); i += 2) plain_of[letters.substr(i, 2)] = plain;
    }
    for (char32_t c = 0x00C0; c <= 0x017E; ++c) {
        const std::string letter = utf8(c);
        SCOPED_TRACE(letter);
        const auto row = plain_of.find(letter);
        const bool is_kept = kept.find(letter) != std::string::npos;
        ASSERT_NE(row != plain_of.end(), is_kept) << "in both lists or in neither";
        const std::string expected = is_kept ? unicode::to_lower(letter) : unicode::to_lower(row->second);
        EXPECT_EQ(fold_for_search(letter), expected);
        // Inside a word the replacement is the same.
        EXPECT_EQ(fold_for_search("x" + letter + "Y"), "x" + expected + "y");
    }
}

}  // namespace
}  // namespace tarvenel::text
