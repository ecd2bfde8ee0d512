#include "tarvenel/text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvenel::unicode {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(TrimTest, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const TextCase cases[] = {
        {"  a b  ", "a b"},
        {"\t\n x \r\n", "x"},
        {"\u00a0Café\u3000", "Café"},
        {"\u2003\u00a0 \u3000", ""},
        {"\u0085x\u2028\u2029", "x"},
        {"", ""},
        {"a\u00a0\u00a0b", "a\u00a0\u00a0b"},
        // Zero-width space and the byte-order mark are not White_Space.
        {"\u200bx\ufeff", "\u200bx\ufeff"},
        // Ill-formed bytes are not white space and come back as they were.
        {" \xff ", "\xff"},
        {"\xff", "\xff"},
        {" a\xc3", "a\xc3"},
        {"\xc2 ", "\xc2"},
        {"\xe3\x80 x", "\xe3\x80 x"},  // a cut-off U+3000 is not a space
        {"\u3000\xed\xa0\x80\u3000", "\xed\xa0\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.expected) << c.input;
    }
}

TEST(CaseMappingTest, UsesFullRootLocaleMappings) {
    // Root rules: I lower-cases to i (not Turkish ı), İ keeps its dot as U+0307.
    const TextCase upper[] = {
        {"ß", "SS"},
        {"straße", "STRASSE"},
        {"ﬁx", "FIX"},
        {"istanbul", "ISTANBUL"},
        {"ǆ", "Ǆ"},
        {"αθήνα", "ΑΘΉΝΑ"},
        {"", ""},
        {"a\xff"
         "b",
         "A\xff"
         "B"},
    };
    for (const auto& c : upper) EXPECT_EQ(to_upper(c.input), c.expected) << c.input;
    const TextCase lower[] = {
        {"STRASSE", "strasse"},
        {"ISTANBUL", "istanbul"},
        {"İ", "i\u0307"},
        {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},  // final sigma
        {"МОСКВА", "москва"},
        {"ǅ", "ǆ"},
        {"A\xff"
         "B\xc3",
         "a\xff"
         "b\xc3"},
        {"", ""},
    };
    for (const auto& c : lower) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(Utf8Test, CountsScalarsAndChecksWellFormedness) {
    const struct {
        std::string text;
        std::size_t scalars;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {std::string("a\0b", 3), 3, true},
        {"é", 1, true},
        {"e\u0301", 2, true},
        {"€😀", 2, true},
        {"\uffff\U0010ffff", 2, true},
        {"\xff\xfe", 2, false},
        {"\x80", 1, false},
        {"\xc0\x80", 2, false},          // overlong NUL
        {"\xed\xa0\x80", 3, false},      // surrogate
        {"\xf4\x90\x80\x80", 4, false},  // above U+10FFFF
        {"\xe2\x82", 1, false},          // cut-off €
        {"a\xe2\x82"
         "b",
         3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_scalars(c.text), c.scalars) << c.text;
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    }
}

}  // namespace
}  // namespace tarvenel::unicode
