/*
 * Runs a table of secrets through check_secret and hash_secret and checks which rule refuses each,
 * with what text and limit. Both tables feed the same parameterized test: one holds all-digit
 * secrets, which the PIN rules judge, the other everything else, which the password rules judge. A
 * separate test fixes where the line between the two lies.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tarvenel/auth/credentials.hpp>

namespace tarvenel::auth {
namespace {

using Kind = CredentialError::Kind;

// Repeats whole UTF-8 pieces, so times counts characters when piece is a single one: seven times
// "é" is 7 characters in 14 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The name doubles as the test's name in both suites, so it must be unique within its suite and
// consist of letters, digits and underscores. For an accepted secret, text and limit are not
// looked at.
struct RuleCase {
    std::string name;
    std::string secret;
    std::optional<Kind> refusal;  // none: the secret passes its rule
    std::string text;
    std::uint32_t limit;
};

// googletest finds this by argument-dependent lookup and shows the case by its name; without it a
// failure would print the struct as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// These texts are written out with their numbers instead of being built from the constants, so a
// change to a limit or a wording has to be repeated here.
const std::string too_short_pin = "a PIN must be at least 4 digits";
const std::string too_long_pin = "a PIN must be at most 6 digits";
const std::string too_easy_pin = "that PIN is too easy to guess — avoid repeated or sequential digits";
const std::string too_short_password = "a password must be at least 8 characters — or use a 4 to 6 digit PIN";
const std::string too_long_password = "a password must be at most 128 characters";
const std::string edge_space = "a password cannot begin or end with a space";

class SecretRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(SecretRuleTest, RefusesWithTheFirstBrokenRule) {
    const auto& c = GetParam();
    const auto refusal = check_secret(c.secret);
    if (!c.refusal) {
        // The streamed message is evaluated only when the expectation fails, that is, when refusal
        // holds a value, so the dereference is valid.
        EXPECT_FALSE(refusal.has_value()) << refusal->what();
        return;
    }
    // This has to be an ASSERT: it leaves the test before the lines below dereference an empty
    // optional.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind(), *c.refusal);
    EXPECT_EQ(std::string(refusal->what()), c.text);
    EXPECT_EQ(refusal->limit(), c.limit);

    // hash_secret applies the same rule before any hashing.
    try {
        (void)hash_secret(c.secret);
        // Reached only if hash_secret returned normally. An exception of another type is not
        // caught here and fails the test as well.
        ADD_FAILURE() << "hash_secret accepted a refused secret";
    } catch (const CredentialError& e) {
        EXPECT_EQ(e.kind(), *c.refusal);
        EXPECT_EQ(std::string(e.what()), c.text);
    }
}

// Covers the order of the rules and the edges of the easy-PIN test. "111" is both short and easy
// but reported as short, since length comes first. "1235" passes because its last step is 2, and
// "7890" because 9 to 0 breaks the run. An easy PIN has no number to report, so its limit is 0.
INSTANTIATE_TEST_SUITE_P(
    Pins, SecretRuleTest,
    testing::Values(RuleCase{"three_digits", "123", Kind::PinTooShort, too_short_pin, 4},
                    RuleCase{"one_digit", "7", Kind::PinTooShort, too_short_pin, 4},
                    RuleCase{"seven_digits", "1357913", Kind::PinTooLong, too_long_pin, 6},
                    RuleCase{"eight_digits_are_a_long_pin_not_a_password", "13579135", Kind::PinTooLong, too_long_pin,
                             6},
                    RuleCase{"short_and_easy_is_short", "111", Kind::PinTooShort, too_short_pin, 4},
                    RuleCase{"long_and_easy_is_long", "1234567", Kind::PinTooLong, too_long_pin, 6},
                    RuleCase{"four_equal", "1111", Kind::PinTooEasy, too_easy_pin, 0},
                    RuleCase{"six_equal_zeros", "000000", Kind::PinTooEasy, too_easy_pin, 0},
                    RuleCase{"six_rising_from_1", "123456", Kind::PinTooEasy, too_easy_pin, 0},
                    RuleCase{"four_falling_from_6", "6543", Kind::PinTooEasy, too_easy_pin, 0},
                    RuleCase{"four_rising_from_0", "0123", Kind::PinTooEasy, too_easy_pin, 0},
                    RuleCase{"five_falling_to_0", "43210", Kind::PinTooEasy, too_easy_pin, 0},
                    RuleCase{"last_step_is_two", "1235", std::nullopt, "", 0},
                    RuleCase{"rising_wraps_9_to_0", "7890", std::nullopt, "", 0},
                    RuleCase{"falling_wraps_0_to_9", "2109", std::nullopt, "", 0},
                    RuleCase{"two_pairs", "1122", std::nullopt, "", 0},
                    RuleCase{"rising_by_two", "1357", std::nullopt, "", 0},
                    RuleCase{"six_digits", "580231", std::nullopt, "", 0}),
    [](const auto& info) { return info.param.name; });

// Lengths here are in characters, not bytes: 128 times "€" is 384 bytes and passes, while four
// fullwidth digits take 12 bytes and are still too short. The edge cases use a tab, a line feed, a
// no-break space and an ideographic space, because the rule covers more than the ASCII space. 128
// letters and a trailing space make 129 characters, so the length is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Passwords, SecretRuleTest,
    testing::Values(
        RuleCase{"empty", "", Kind::PasswordTooShort, too_short_password, 8},
        RuleCase{"digits_and_a_letter", "12a4", Kind::PasswordTooShort, too_short_password, 8},
        RuleCase{"seven_chars", "abcdefg", Kind::PasswordTooShort, too_short_password, 8},
        RuleCase{"eight_chars", "abcdefgh", std::nullopt, "", 0},
        // Seven two-byte characters are 14 bytes but still 7 characters.
        RuleCase{"seven_two_byte_chars", repeat("é", 7), Kind::PasswordTooShort, too_short_password, 8},
        RuleCase{"eight_two_byte_chars", repeat("é", 8), std::nullopt, "", 0},
        // Digits of another script are password characters, not PIN digits.
        RuleCase{"arabic_indic_digits", "١٢٣٤٥٦٧٨", std::nullopt, "", 0},
        RuleCase{"fullwidth_four_digits", "１２３４", Kind::PasswordTooShort, too_short_password, 8},
        RuleCase{"nine_digits_and_a_letter", "123456789x", std::nullopt, "", 0},
        RuleCase{"space_inside", "pass word", std::nullopt, "", 0},
        RuleCase{"ends_with_space", "password ", Kind::PasswordEdgeSpace, edge_space, 0},
        RuleCase{"starts_with_tab", "\tpassword", Kind::PasswordEdgeSpace, edge_space, 0},
        RuleCase{"starts_with_no_break_space", "\u00a0password", Kind::PasswordEdgeSpace, edge_space, 0},
        RuleCase{"ends_with_ideographic_space", "password\u3000", Kind::PasswordEdgeSpace, edge_space, 0},
        RuleCase{"ends_with_line_feed", "password\n", Kind::PasswordEdgeSpace, edge_space, 0},
        RuleCase{"only_spaces", repeat(" ", 8), Kind::PasswordEdgeSpace, edge_space, 0},
        // Length is checked before the edges.
        RuleCase{"short_with_edge_space", " abc", Kind::PasswordTooShort, too_short_password, 8},
        RuleCase{"long_with_edge_space", repeat("a", 128) + " ", Kind::PasswordTooLong, too_long_password, 128},
        RuleCase{"128_chars_of_three_bytes", repeat("€", 128), std::nullopt, "", 0},
        RuleCase{"129_chars", repeat("a", 129), Kind::PasswordTooLong, too_long_password, 128},
        RuleCase{"129_chars_of_two_bytes", repeat("é", 129), Kind::PasswordTooLong, too_long_password, 128}),
    [](const auto& info) { return info.param.name; });

// The long digit string is a PIN to is_pin even though check_pin would refuse it: is_pin only
// chooses which rules apply. Signs, points, spaces and digits of other scripts each make it
// something else.
TEST(IsPinTest, OnlyNonEmptyAsciiDigits) {
    for (const char* pin : {"0", "0000", "1234567890123"}) EXPECT_TRUE(is_pin(pin)) << pin;
    for (const char* other : {"", " 1234", "1234 ", "12a4", "١٢٣٤", "１２３４", "-123", "12.3"}) {
        EXPECT_FALSE(is_pin(other)) << other;
    }
}

}  // namespace
}  // namespace tarvenel::auth
