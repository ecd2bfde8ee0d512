/*
 * Checks document numbers through their public functions: what compose and parse return, which
 * error they throw and with what text, and how char_literal prints a refused character. The
 * compose cases are two parameter lists, numbers and failures, run through a single test body. The
 * other tests walk local tables or catch one error at a time to read its fields. Messages are
 * compared word for word, so rewording one in the implementation means changing the rows here.
 */
#include "tarvenel/money/document_number.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvenel::money {
namespace {

using namespace std::string_literals;

// One call of compose; the first five fields are its arguments in order.
struct ComposeCase {
    std::string prefix;
    std::string till;
    std::string fiscal_year;
    std::uint32_t sequence;
    unsigned width;
    std::string expected;  // the number, or the error's text
};

class ComposeTest : public testing::TestWithParam<ComposeCase> {};

// Success and failure share one string: got ends up as the number or as the error's text. A number
// where an error was due therefore shows up as a plain mismatch, with both texts in the output.
TEST_P(ComposeTest, GivesTheNumberOrTheFirstFailedCheck) {
    const ComposeCase& c = GetParam();
    std::string got;
    try {
        got = DocumentNumber::compose(c.prefix, c.till, c.fiscal_year, c.sequence, c.width).str();
    } catch (const DocumentNumberError& e) {
        got = e.what();
    }
    EXPECT_EQ(got, c.expected);
}

// Widths 2 and 0 are raised to 4, and 9 is lowered to 6. Sequence 123456 outgrows width 4 without
// being cut, and sequence 0 is allowed. Lower-case letters come through unchanged. The last row is
// the longest number compose can make, 15 bytes.
INSTANTIATE_TEST_SUITE_P(Numbers, ComposeTest,
                         testing::Values(ComposeCase{"ST", "02", "26", 7, 4, "ST02-26-0007"},
                                         ComposeCase{"ST", "02", "26", 7, 2, "ST02-26-0007"},
                                         ComposeCase{"ST", "02", "26", 7, 0, "ST02-26-0007"},
                                         ComposeCase{"ST", "02", "26", 7, 5, "ST02-26-00007"},
                                         ComposeCase{"ST", "02", "26", 7, 9, "ST02-26-000007"},
                                         ComposeCase{"ST", "02", "26", 123456, 4, "ST02-26-123456"},
                                         ComposeCase{"ST", "02", "26", 0, 4, "ST02-26-0000"},
                                         ComposeCase{"ab", "0c", "2x", 7, 4, "ab0c-2x-0007"},
                                         ComposeCase{"S", "01", "25", 1, 6, "S01-25-000001"},
                                         ComposeCase{"ABC", "99", "99", 999999, 4, "ABC99-99-999999"}));

// 1000000 is the first sequence over the limit and 4294967295 the largest the type holds. As a
// prefix, € has three bytes and fails as a character, while the four-byte emoji already fails on
// length. "0\0" needs the s suffix, or the string would end at the null. "\x7f" is split from "2"
// because a hex escape would swallow the digit. The stray byte \xff is reported as U+FFFD, which
// is printed as itself and not escaped.
INSTANTIATE_TEST_SUITE_P(
    Failures, ComposeTest,
    testing::Values(ComposeCase{"ST", "02", "26", 1000000, 4,
                                "sequence 1000000 exceeds the per-till annual maximum of 999999"},
                    ComposeCase{"ST", "02", "26", 4294967295u, 6,
                                "sequence 4294967295 exceeds the per-till annual maximum of 999999"},
                    ComposeCase{"ABCD", "02", "26", 7, 4, "store component is 4 characters, must be 1-3"},
                    ComposeCase{"", "02", "26", 7, 4, "store component is 0 characters, must be 1-3"},
                    ComposeCase{"ST", "1", "26", 7, 4, "till component is 1 characters, must be 2-2"},
                    ComposeCase{"ST", "123", "26", 7, 4, "till component is 3 characters, must be 2-2"},
                    ComposeCase{"ST", "02", "2026", 7, 4, "fiscal year component is 4 characters, must be 2-2"},
                    ComposeCase{"ST", "02", "", 7, 4, "fiscal year component is 0 characters, must be 2-2"},
                    // é is two bytes: it passes the length check and fails as a character.
                    ComposeCase{"ST", "é", "26", 7, 4, "document number contains illegal character 'é'"},
                    ComposeCase{"€", "02", "26", 7, 4, "document number contains illegal character '€'"},
                    ComposeCase{"😀", "02", "26", 7, 4, "store component is 4 characters, must be 1-3"},
                    ComposeCase{"S-", "02", "26", 7, 4, "document number contains illegal character '-'"},
                    ComposeCase{"S/", "02", "26", 7, 4, "document number contains illegal character '/'"},
                    ComposeCase{"A B", "02", "26", 7, 4, "document number contains illegal character ' '"},
                    ComposeCase{"ST", "0'", "26", 7, 4, "document number contains illegal character '\\''"},
                    ComposeCase{"ST", "02", "\\6", 7, 4, "document number contains illegal character '\\\\'"},
                    ComposeCase{"ST", "\t2", "26", 7, 4, "document number contains illegal character '\\t'"},
                    ComposeCase{"ST", "0\n", "26", 7, 4, "document number contains illegal character '\\n'"},
                    ComposeCase{"ST", "\r2", "26", 7, 4, "document number contains illegal character '\\r'"},
                    ComposeCase{"ST", "0\0"s, "26", 7, 4, "document number contains illegal character '\\0'"},
                    ComposeCase{"ST",
                                "\x7f"
                                "2",
                                "26", 7, 4, "document number contains illegal character '\\u{7f}'"},
                    ComposeCase{"ST", "\u00a0", "26", 7, 4, "document number contains illegal character '\\u{a0}'"},
                    ComposeCase{"ST", "\u0301", "26", 7, 4, "document number contains illegal character '\\u{301}'"},
                    ComposeCase{"\u200b", "02", "26", 7, 4, "document number contains illegal character '\\u{200b}'"},
                    ComposeCase{"S\xff", "02", "26", 7, 4, "document number contains illegal character '\ufffd'"},
                    // When several parts are wrong, the earliest check in prefix, till, year, sequence order wins.
                    ComposeCase{"ABCD", "1", "2026", 1000000, 4, "store component is 4 characters, must be 1-3"},
                    ComposeCase{"A-", "1", "26", 7, 4, "document number contains illegal character '-'"},
                    ComposeCase{"A-BC", "02", "26", 7, 4, "store component is 4 characters, must be 1-3"},
                    ComposeCase{"ST", "1", "2-", 1000000, 4, "till component is 1 characters, must be 2-2"},
                    ComposeCase{"ST", "-1", "2026", 7, 4, "document number contains illegal character '-'"},
                    ComposeCase{"ST", "01", "-6", 1000000, 4, "document number contains illegal character '-'"},
                    ComposeCase{"ST", "01", "2", 1000000, 4, "fiscal year component is 1 characters, must be 2-2"}));

// Each block provokes one kind of error and reads the accessors that belong to it, since the text
// alone would not show that the fields were filled in.
TEST(DocumentNumberErrorTest, CarriesItsData) {
    using K = DocumentNumberError::Kind;
    try {
        (void)DocumentNumber::compose("ST", "1", "26", 7, 4);
        // Reached only if compose returned. FAIL leaves the test function, so the blocks after it
        // do not run.
        FAIL();
    } catch (const DocumentNumberError& e) {
        EXPECT_EQ(e.kind(), K::component_length);
        EXPECT_EQ(e.component(), "till");
        EXPECT_EQ(e.length(), 1u);
        // A till has a fixed length, so both bounds are 2.
        EXPECT_EQ(e.minimum(), 2u);
        EXPECT_EQ(e.maximum(), 2u);
    }
    try {
        (void)DocumentNumber::compose("ST", "01", "26", 1000000, 4);
        FAIL();
    } catch (const DocumentNumberError& e) {
        EXPECT_EQ(e.kind(), K::sequence_too_large);
        EXPECT_EQ(e.sequence(), 1000000u);
        // The limit of a sequence error travels in maximum(), the field that also holds a length
        // bound for other kinds.
        EXPECT_EQ(e.maximum(), 999999u);
    }
    try {
        (void)DocumentNumber::compose("ST", "é", "26", 7, 4);
        FAIL();
    } catch (const DocumentNumberError& e) {
        EXPECT_EQ(e.kind(), K::illegal_character);
        // The whole code point is carried, not the first of its two bytes.
        EXPECT_EQ(e.character(), U'é');
    }
}

// The 16-letter row sits exactly on the limit and the 17-letter row is one past it. "a/b-9" shows
// that parse accepts shapes compose would not produce: it checks length and characters, not the
// layout of the parts.
TEST(DocumentNumberTest, ParseAppliesTheNumberRule) {
    const struct {
        std::string text;
        std::optional<DocumentNumberError::Kind> error;
        const char* message;
    } cases[] = {
        {"ST02-26-0007", std::nullopt, ""},
        {"a/b-9", std::nullopt, ""},
        {"ABCDEFGHIJKLMNOP", std::nullopt, ""},
        {"", DocumentNumberError::Kind::empty, "document number cannot be empty"},
        {"ABCDEFGHIJKLMNOPQ", DocumentNumberError::Kind::too_long, "document number is 17 characters, maximum is 16"},
        // Length is counted before characters, in bytes.
        {"ééééééééé", DocumentNumberError::Kind::too_long, "document number is 18 characters, maximum is 16"},
        {"ST02 26", DocumentNumberError::Kind::illegal_character, "document number contains illegal character ' '"},
        {"ST02_26", DocumentNumberError::Kind::illegal_character, "document number contains illegal character '_'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const DocumentNumber number = DocumentNumber::parse(c.text);
            // Getting here means parse accepted the text, so a row that expects an error fails on
            // this line.
            EXPECT_FALSE(c.error.has_value());
            EXPECT_EQ(number.str(), c.text);
            // Formatting goes through the fmt::formatter specialisation and has to agree with
            // str().
            EXPECT_EQ(fmt::format("{}", number), c.text);
        } catch (const DocumentNumberError& e) {
            // An assertion, not an expectation: it leaves the test before the next line
            // dereferences an empty optional.
            ASSERT_TRUE(c.error.has_value()) << e.what();
            EXPECT_EQ(e.kind(), *c.error);
            // Both sides are C strings, so the contents have to be compared and not the pointers.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Only the single quote and the backslash need a backslash for syntax; a double quote stands as it
// is. The hex rows go through different categories: 0x1b and 0x85 are controls, 0xad and 0xfeff
// format characters, 0x3000 a space separator, 0x2028 the line separator, 0xe000 private use and
// 0x10ffff unassigned. The last four rows are printable characters outside ASCII, which are
// written as UTF-8.
TEST(CharLiteralTest, EscapesLikeACharacterLiteral) {
    const struct {
        char32_t character;
        const char* expected;
    } cases[] = {
        {U'a', "'a'"},
        {U'"', "'\"'"},
        {U' ', "' '"},
        {U'\'', "'\\''"},
        {U'\\', "'\\\\'"},
        {U'\0', "'\\0'"},
        {0x1b, "'\\u{1b}'"},
        {0x85, "'\\u{85}'"},
        {0xad, "'\\u{ad}'"},
        {0x3000, "'\\u{3000}'"},
        {0x2028, "'\\u{2028}'"},
        {0xe000, "'\\u{e000}'"},
        {0x10ffff, "'\\u{10ffff}'"},
        {0xfeff, "'\\u{feff}'"},
        {U'ß', "'ß'"},
        {U'€', "'€'"},
        {U'😀', "'😀'"},
        {U'Ж', "'Ж'"},
    };
    for (const auto& c : cases) {
        // The numeric code is added to the message because many of these characters cannot be seen
        // in test output.
        EXPECT_EQ(char_literal(c.character), c.expected) << static_cast<std::uint32_t>(c.character);
    }
}

}  // namespace
}  // namespace tarvenel::money
