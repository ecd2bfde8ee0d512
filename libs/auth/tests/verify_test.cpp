/*
 * Checks verify_secret against strings made by libargon2 and hash_secret against libargon2's own
 * verifier. Most stored strings are edits of one cheap reference string: replace changes a single
 * part, and expect_outcome states whether the result should match, fail to match or be reported as
 * unreadable. The last tests use the real costs and cover new hashes, the defaults and the dummy
 * hash.
 */
#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <tarvenel/auth/credentials.hpp>
#include <vector>

// Reference strings come from libargon2's own encoder (and OpenSSL's Base64 for the one it cannot
// write), so the parser and the hashing are checked against independent code.
namespace tarvenel::auth {
namespace {

// Too short for the password rules, which does not matter here: reference calls libargon2 directly
// and verify_secret does not apply those rules.
constexpr std::string_view secret = "secret";
constexpr std::string_view b64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A fixed pattern rather than random bytes, so each reference string is the same on every run. The
// cast wraps values past 255, which happens in the 33-byte salt.
std::vector<unsigned char> test_salt(std::size_t size) {
    std::vector<unsigned char> salt(size);
    for (std::size_t i = 0; i < size; ++i) salt[i] = static_cast<unsigned char>(0x5a + 7 * i);
    return salt;
}

// Small costs by default, 64 KiB and one pass, keep the many runs cheap. A case names only the
// fields it changes. The defaults differ from those of verify_secret, so a string has to be
// verified with its own costs to match.
struct Costs {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t m = 64;
    std::uint32_t t = 1;
    std::uint32_t p = 1;
    std::size_t salt_len = 16;
    std::size_t hash_len = 32;
};

std::string reference(const Costs& c, std::string_view pwd = secret) {
    const auto salt = test_salt(c.salt_len);
    // Ample for the largest case: a 64-byte output takes 86 Base64 characters and a 33-byte salt
    // 44, plus the prefix.
    char encoded[512];
    const int rc = argon2_hash(c.t, c.m, c.p, pwd.data(), pwd.size(), salt.data(), salt.size(), nullptr, c.hash_len,
                               encoded, sizeof encoded, c.type, c.version);
    // An EXPECT because ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
    return encoded;
}

std::string openssl_b64(const std::vector<unsigned char>& bytes) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a
    // terminating NUL, hence the extra one. For 16 bytes that is 24 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL. Dropping the '=' padding then takes 24 characters to
    // the 22 the PHC format uses for a 16-byte salt.
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// Argon2id v19 m=64 t=1 p=1 over `secret` with associated data, which libargon2 cannot encode.
std::string reference_with_data(const std::string& data_b64, std::string_view ad) {
    // data_b64 must be the Base64 form of ad: only ad enters the hash, only data_b64 enters the
    // string, and nothing here compares them.
    auto salt = test_salt(16);
    std::vector<unsigned char> out(32);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 32;
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(secret.data()));
    ctx.pwdlen = secret.size();
    ctx.salt = salt.data();
    ctx.saltlen = 16;
    ctx.ad = reinterpret_cast<std::uint8_t*>(const_cast<char*>(ad.data()));
    ctx.adlen = static_cast<std::uint32_t>(ad.size());
    ctx.t_cost = 1;
    ctx.m_cost = 64;
    ctx.lanes = ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    EXPECT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    return "$argon2id$v=19$m=64,t=1,p=1,data=" + data_b64 + "$" + openssl_b64(salt) + "$" + openssl_b64(out);
}

// Replaces the first occurrence only. A missing from fails the test, because an edit that changed
// nothing would leave the case testing the unedited string.
std::string replace(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// mismatch means readable but not matching, whether the secret is wrong or the string can never
// match; unreadable also requires an error. not_matched leaves open whether there is an error.
enum class Outcome { match, mismatch, unreadable, not_matched };

void expect_outcome(std::string_view stored, Outcome expected, std::string_view pwd = secret) {
    const auto v = verify_secret(pwd, stored);
    switch (expected) {
        case Outcome::match:
            EXPECT_TRUE(v.matched);
            EXPECT_FALSE(v.error) << *v.error;
            break;
        case Outcome::mismatch:
            EXPECT_FALSE(v.matched);
            EXPECT_FALSE(v.error) << *v.error;
            break;
        case Outcome::unreadable:
            EXPECT_FALSE(v.matched);
            // The ASSERT returns from this helper alone, not from the calling test; it guards the
            // dereference on the next line.
            ASSERT_TRUE(v.error);
            EXPECT_TRUE(v.error->starts_with("stored hash is not a PHC string: ")) << *v.error;
            break;
        // Needed for an output cut by one character. Its 42 symbols hold 31 bytes and 4 spare
        // bits; whether those bits are zero depends on the hash, so the string is either
        // unreadable or a shorter output that differs.
        case Outcome::not_matched:
            EXPECT_FALSE(v.matched);
            break;
    }
}

TEST(VerifySecretTest, StringsOfEveryArgon2VariantVerifyWithTheirOwnCosts) {
    // Covers the three types in both versions, several lanes, more passes, and output and salt
    // sizes at or near the limits. With m = 32 and p = 4 the memory is exactly the 8 KiB a lane
    // requires, and 10 and 64 bytes are the smallest and largest output accepted.
    const Costs variants[] = {
        {Argon2_id, ARGON2_VERSION_13},
        {Argon2_i, ARGON2_VERSION_13},
        {Argon2_d, ARGON2_VERSION_13},
        {Argon2_id, ARGON2_VERSION_10},
        {Argon2_i, ARGON2_VERSION_10},
        {Argon2_d, ARGON2_VERSION_10},
        {.p = 2},
        {.m = 32, .p = 4},
        {.t = 3},
        {.hash_len = 10},
        {.hash_len = 64},
        {.salt_len = 8},
        {.salt_len = 33},
    };
    for (const auto& costs : variants) {
        const auto stored = reference(costs);
        SCOPED_TRACE(stored);
        expect_outcome(stored, Outcome::match);
        // Differs from the right secret only in the case of the last letter.
        expect_outcome(stored, Outcome::mismatch, "secreT");
        expect_outcome(stored, Outcome::mismatch, "");
    }
}

TEST(VerifySecretTest, StoredStringsThatCannotMatch) {
    const auto base = reference({});  // $argon2id$v=19$m=64,t=1,p=1$<salt>$<hash>
    // The prefix "$argon2id$v=19$m=64,t=1,p=1$" is 28 characters long, the 16-byte salt takes the
    // next 22, and the output starts after the '$' at 50. The ASSERT below stops the test if these
    // offsets no longer fit.
    const auto salt = base.substr(28, 22);
    const auto hash = base.substr(51);
    ASSERT_EQ(base, "$argon2id$v=19$m=64,t=1,p=1$" + salt + "$" + hash);
    const auto v16 = reference({.version = ARGON2_VERSION_10});
    std::string noncanonical_salt = salt;
    // 22 symbols hold 132 bits for 128 bits of salt, so the last symbol's low four bits are unused
    // and zero. Setting the lowest one gives, for this salt, 'x' instead of 'w': the same bytes in
    // a spelling that must be refused.
    noncanonical_salt.back() = b64_alphabet[b64_alphabet.find(salt.back()) | 1];

    struct Case {
        const char* name;
        std::string stored;
        Outcome outcome;
    };
    // Where possible a case differs from a working string in one respect, so that one check alone
    // decides its outcome. Removing "$v=16" from a version 16 string makes it verify as 19 and
    // mismatch. "AAAAAAAAAA" decodes to 7 salt bytes, one below the minimum. Adding "AA" to the 43
    // output characters gives 45, which is 4 * 11 + 1.
    const Case cases[] = {
        // Absent parts take the defaults: version 19, t=2, p=1.
        {"no_version_means_19", replace(base, "$v=19", ""), Outcome::match},
        {"no_version_is_not_16", replace(v16, "$v=16", ""), Outcome::mismatch},
        {"no_lanes_means_1", replace(base, ",p=1", ""), Outcome::match},
        {"no_passes_means_2", replace(reference({.t = 2}), "t=2,", ""), Outcome::match},
        {"parameters_in_any_order", replace(base, "m=64,t=1,p=1", "p=1,t=1,m=64"), Outcome::match},
        {"key_id_plays_no_part", replace(base, "p=1", "p=1,keyid=c2lk"), Outcome::match},
        {"associated_data", reference_with_data("Y29udGV4dA", "context"), Outcome::match},
        {"associated_data_left_out", replace(reference_with_data("Y29udGV4dA", "context"), ",data=Y29udGV4dA", ""),
         Outcome::mismatch},
        {"associated_data_added", replace(base, "p=1", "p=1,data=Y29udGV4dA"), Outcome::mismatch},

        // Other algorithms, versions and parameter names.
        {"unknown_argon2", replace(base, "argon2id", "argon2x"), Outcome::mismatch},
        {"argon2i_label_on_argon2id_output", replace(base, "argon2id", "argon2i"), Outcome::mismatch},
        {"scrypt", replace(base, "argon2id", "scrypt"), Outcome::mismatch},
        {"version_18", replace(base, "v=19", "v=18"), Outcome::mismatch},
        {"version_0", replace(base, "v=19", "v=0"), Outcome::mismatch},
        {"unknown_parameter", replace(base, "p=1", "p=1,x=1"), Outcome::mismatch},
        {"version_as_a_parameter", replace(base, "p=1", "p=1,v=19"), Outcome::mismatch},
        {"key_id_not_base64", replace(base, "p=1", "p=1,keyid=a"), Outcome::mismatch},

        // Costs Argon2 refuses, costs past the bounds, and values that are not decimals.
        {"memory_7", replace(base, "m=64", "m=7"), Outcome::mismatch},
        {"memory_below_8_per_lane", replace(reference({.m = 16, .p = 2}), "m=16", "m=15"), Outcome::mismatch},
        {"passes_0", replace(base, "t=1", "t=0"), Outcome::mismatch},
        {"lanes_0", replace(base, "p=1", "p=0"), Outcome::mismatch},
        {"lanes_past_argon2_limit", replace(base, "p=1", "p=16777216"), Outcome::mismatch},
        // Made by libargon2, so only the bound keeps these from matching.
        {"memory_past_bound", reference({.m = 262145}), Outcome::mismatch},
        {"passes_past_bound", reference({.m = 8, .t = 17}), Outcome::mismatch},
        {"passes_at_bound", reference({.m = 8, .t = 16}), Outcome::match},
        {"memory_4_tib", replace(base, "m=64", "m=4294967295"), Outcome::mismatch},
        {"passes_max_u32", replace(base, "t=1", "t=4294967295"), Outcome::mismatch},
        {"memory_past_32_bits", replace(base, "m=64", "m=4294967296"), Outcome::mismatch},
        {"memory_negative", replace(base, "m=64", "m=-64"), Outcome::mismatch},
        {"memory_leading_zero", replace(base, "m=64", "m=064"), Outcome::mismatch},
        {"memory_not_a_number", replace(base, "m=64", "m=abc"), Outcome::mismatch},
        {"memory_fraction", replace(base, "m=64", "m=6.4"), Outcome::mismatch},

        // Salt and output sizes.
        {"output_9_bytes", reference({.hash_len = 9}), Outcome::mismatch},
        {"output_65_bytes", reference({.hash_len = 65}), Outcome::mismatch},
        {"salt_7_bytes", replace(base, salt, "AAAAAAAAAA"), Outcome::mismatch},
        {"no_output", base.substr(0, base.rfind('$')), Outcome::mismatch},
        {"no_salt_and_no_output", "$argon2id$v=19$m=64,t=1,p=1", Outcome::mismatch},
        {"identifier_only", "$argon2id", Outcome::mismatch},
        {"output_one_character_short", base.substr(0, base.size() - 1), Outcome::not_matched},

        // Not PHC strings at all.
        {"empty", "", Outcome::unreadable},
        {"dollar_only", "$", Outcome::unreadable},
        {"no_leading_dollar", base.substr(1), Outcome::unreadable},
        {"leading_space", " " + base, Outcome::unreadable},
        {"trailing_line_feed", base + "\n", Outcome::unreadable},
        {"upper_case_identifier", replace(base, "argon2id", "Argon2id"), Outcome::unreadable},
        {"identifier_over_32", replace(base, "argon2id", std::string(33, 'a')), Outcome::unreadable},
        {"bcrypt", "$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW", Outcome::unreadable},
        {"empty_output_after_dollar", base.substr(0, base.rfind('$') + 1), Outcome::unreadable},
        {"field_after_output", base + "$AAAA", Outcome::unreadable},
        {"repeated_parameter", replace(base, "m=64", "m=64,m=64"), Outcome::unreadable},
        {"empty_parameter", replace(base, "m=64,", "m=64,,"), Outcome::unreadable},
        {"parameter_without_value", replace(base, "m=64", "m="), Outcome::unreadable},
        {"empty_version", replace(base, "v=19", "v="), Outcome::unreadable},
        {"version_leading_zero", replace(base, "v=19", "v=019"), Outcome::unreadable},
        {"salt_with_dot", replace(base, salt, "." + salt.substr(1)), Outcome::unreadable},
        {"padded_salt", replace(base, salt, salt + "=="), Outcome::unreadable},
        {"padded_output", base + "=", Outcome::unreadable},
        {"salt_with_nonzero_unused_bits", replace(base, salt, noncanonical_salt), Outcome::unreadable},
        {"output_of_4n_plus_1_characters", base + "AA", Outcome::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.stored);
        expect_outcome(c.stored, c.outcome);
        // The reason is for the log: it never repeats what was stored.
        const auto v = verify_secret(secret, c.stored);
        // Looks for the whole salt and for the first 20 characters of the output, so a message
        // that quoted only the start of the output would be caught too.
        if (v.error) {
            EXPECT_EQ(v.error->find(salt), std::string::npos);
            EXPECT_EQ(v.error->find(hash.substr(0, 20)), std::string::npos);
        }
    }
}

// The cases below run the real costs (19 MiB, two passes), so they are few.

TEST(HashSecretTest, TwoHashesOfOneSecretDifferAndBothVerify) {
    // "2580" passes the PIN rules, its steps being 3, 3 and -8. The salt is drawn anew on each
    // call, so the two strings differ although the secret is the same.
    const auto first = hash_secret("2580");
    const auto second = hash_secret("2580");
    EXPECT_NE(first, second);
    for (const auto& stored : {first, second}) {
        // The prefix up to and including the parameters is 30 characters; '$' and 22 for the salt,
        // then '$' and 43 for the output, make 97.
        EXPECT_EQ(stored.size(), 97u);
        EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << stored;
        expect_outcome(stored, Outcome::match, "2580");
    }
    expect_outcome(first, Outcome::mismatch, "2581");
    // libargon2 reads our string and agrees on the output.
    EXPECT_EQ(argon2id_verify(second.c_str(), "2580", 4), ARGON2_OK);
}

TEST(HashSecretTest, HashesThePasswordsUtf8Bytes) {
    // Ten characters in 14 bytes. libargon2 is given those bytes as they are, so any conversion of
    // the text before hashing would make this fail.
    const std::string password = "pässwörd €";
    const auto stored = hash_secret(password);
    EXPECT_EQ(argon2id_verify(stored.c_str(), password.data(), password.size()), ARGON2_OK);
}

TEST(HashSecretTest, StringWithoutParametersTakesTheDefaultCosts) {
    // The reference has to be made with the very costs that verify_secret assumes when none are
    // written. Once the parameter field is removed, the salt follows the version directly, and
    // parse must still recognize it as the salt.
    const auto stored = reference({.m = 19456, .t = 2, .p = 1});
    expect_outcome(replace(stored, "$m=19456,t=2,p=1", ""), Outcome::match);
}

TEST(DummyHashTest, IsAWellFormedStringWithTheRealCostsThatAdmitsNobody) {
    EXPECT_EQ(DUMMY_HASH.size(), 97u);
    EXPECT_TRUE(DUMMY_HASH.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    // argon2id_verify needs a NUL-terminated string, which a string_view does not promise, hence
    // the copy.
    const std::string dummy(DUMMY_HASH);
    // A mismatch, not a decoding error, shows that libargon2 could read the string and carried out
    // the hash.
    EXPECT_EQ(argon2id_verify(dummy.c_str(), "2580", 4), ARGON2_VERIFY_MISMATCH);
    expect_outcome(DUMMY_HASH, Outcome::mismatch, "2580");

    EXPECT_EQ(dummy_password_hash(std::nullopt), DUMMY_HASH);
    // The stored string comes back as it is, without being parsed. The view points into a
    // temporary that lives until the comparison is done; keeping the view beyond this statement
    // would leave it dangling.
    EXPECT_EQ(dummy_password_hash(std::string("$argon2id$stored")), "$argon2id$stored");
}

}  // namespace
}  // namespace tarvenel::auth
