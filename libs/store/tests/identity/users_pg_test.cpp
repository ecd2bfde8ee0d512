// The username rule and the one name space of logins and badge numbers.

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "identity/users.hpp"
#include "shop.hpp"

namespace tarvenel::store::identity {
namespace {

using test::Shop;

// The cases below choose between these two texts to show which of the two checks refused a name.
constexpr std::string_view LENGTH = "a username is 2 to 40 characters";
constexpr std::string_view CHARACTERS = "a username is letters, digits and . _ - @ only";

// Repeats bytes, not characters: a letter of two bytes repeated 21 times gives 42 bytes. A count
// of zero or less gives an empty text.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(UsernameRule, TrimsLowersAndChecksLengthBeforeCharacters) {
    struct Case {
        std::string username;
        std::string login;    // when accepted
        std::string refusal;  // when refused
    };
    // A name of 41 exclamation marks breaks both rules and must be refused for its length. The
    // limit counts bytes after trimming and lowering, and the trim takes the no-break space as
    // well as ASCII blanks.
    const std::vector<Case> cases = {
        {"  Anna.B ", "anna.b", ""},
        {"\u00a0ANNA\t", "anna", ""},
        {"user@shop-1_x", "user@shop-1_x", ""},
        {"ab", "ab", ""},
        {repeat("a", 40), repeat("a", 40), ""},
        {repeat("a", 41), "", std::string(LENGTH)},
        {"a", "", std::string(LENGTH)},
        {"   ", "", std::string(LENGTH)},
        {repeat("\u00e9", 21), "", std::string(LENGTH)},      // 42 bytes
        {repeat("\u00c9", 20), "", std::string(CHARACTERS)},  // 40 bytes once lower-cased
        {repeat("!", 41), "", std::string(LENGTH)},
        {"an na", "", std::string(CHARACTERS)},
        {"anna!", "", std::string(CHARACTERS)},
        {"\u00c9mile", "", std::string(CHARACTERS)},
    };
    for (const Case& c : cases) {
        // Each case fills either login or refusal. A name wrongly accepted fails on the empty
        // login and on the refusal that was expected; one wrongly refused fails because the
        // error's text is not empty.
        try {
            EXPECT_EQ(users::check_username(c.username), c.login) << c.username;
            EXPECT_TRUE(c.refusal.empty()) << c.username;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.text(), c.refusal) << c.username;
        }
    }
}

TEST(BadgeRule, OnlyAsciiLettersAndDigits) {
    // An empty text passes, since no character in it breaks the rule. A true result therefore does
    // not show that a badge was given.
    for (std::string_view ok : {"", "AB12", "ab12", "0007"})
        EXPECT_TRUE(identity::users::is_ascii_alphanumeric_text(ok)) << ok;
    // Letters and digits outside ASCII are refused too: the list has an accented capital and the
    // Arabic-Indic digit one, which Unicode counts as a digit.
    for (std::string_view bad : {"AB-12", "A B", "\u00c912", "12_", "\u0661"}) {
        EXPECT_FALSE(identity::users::is_ascii_alphanumeric_text(bad)) << bad;
    }
}

// Works on the database directly, without a server: the tests hand the shop's pool to the function
// they check.
class IdentifierTest : public ::testing::Test {
  protected:
    Shop shop = test::fresh_shop();
    db::Pool& pool() { return shop.pool; }
};

// Sign-in matches logins in any case, so no two accounts may share an identifier in any case.
TEST_F(IdentifierTest, LoginsAndBadgeNumbersShareOneNameSpaceWithoutRegardToCase) {
    const Uuid anna = shop.add_user({.login = "anna", .name = "Anna", .badge = "AB12"});
    shop.add_user({.login = "ben", .name = "Ben", .active = false});
    // A second tenant with its own zed and Z9. The last case asks for both in the first tenant and
    // must find them free, since identifiers are kept apart by tenant.
    const Uuid other = shop.add_tenant();
    shop.add_user({.login = "zed", .name = "Zed", .badge = "Z9", .tenant = other});

    // exclude names the account being changed, whose own identifiers must not count against it. An
    // empty refusal means the pair is free.
    struct Case {
        std::string username;
        std::optional<std::string> badge;
        std::optional<Uuid> exclude;
        std::string refusal;
    };
    // The username is given already lowered, the badge as typed, and the refusal repeats the badge
    // in the case it was typed in. With anna excluded even ab12 is free, because the badge AB12 is
    // her own.
    const std::vector<Case> cases = {
        {"anna", std::nullopt, std::nullopt, "username anna is already in use"},
        {"ab12", std::nullopt, std::nullopt, "username ab12 is already in use"},
        {"ben", std::nullopt, std::nullopt, "username ben is already in use"},  // inactive accounts count
        {"carl", "AB12", std::nullopt, "badge number AB12 is already in use"},
        {"carl", "ab12", std::nullopt, "badge number ab12 is already in use"},
        {"carl", "BEN", std::nullopt, "badge number BEN is already in use"},
        {"anna", "BEN", std::nullopt, "username anna is already in use"},  // the username first
        {"anna", std::nullopt, anna, ""},
        {"ab12", std::nullopt, anna, ""},
        {"carl", "CD34", std::nullopt, ""},
        {"zed", "Z9", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        try {
            // A free pair returns normally and a taken one throws, so reaching the next line is
            // itself the result, and is right just for a case without a refusal.
            users::check_identifier_free(pool(), shop.tenant_id, c.username, c.badge, c.exclude);
            EXPECT_EQ(c.refusal, "") << c.username;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.text(), c.refusal) << c.username;
        }
    }
}

}  // namespace
}  // namespace tarvenel::store::identity
