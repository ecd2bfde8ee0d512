// The business profile: text cleaning, reading what is stored (damaged values included), saving,
// and the logo with its size and type rules.

#include <gtest/gtest.h>

#include "setup/profile.hpp"
#include "shop.hpp"

namespace tarvenel::store::setup {
namespace {

using test::api_error;
using test::count;
using test::fresh_shop;
using test::Shop;

// ---- Cleaning -----------------------------------------------------------------------------------

struct CleanCase {
    std::string_view in;
    // Counted in characters after white space has been folded, not in bytes.
    std::size_t limit;
    std::string_view out;
};

// Cleaning trims the ends and folds each run of white space to one space before it cuts to the
// limit. The order matters: cutting first would spend the limit on spaces that are dropped anyway.
TEST(SetupCleanText, FoldsWhiteSpaceRunsAndCutsByCharacters) {
    // In UTF-8 each é takes two bytes, so e80 is 160 bytes long but just within a limit of 80
    // characters.
    std::string e80, e81;
    for (int i = 0; i < 80; ++i) e80 += "é";
    e81 = e80 + "é";
    // Unicode spaces such as the no-break and the ideographic space count as white space too.
    // "abcd  efgh" folds to "abcd efgh", whose first five characters end in the space; nothing is
    // trimmed after the cut, so a cleaned text can end in one space.
    const CleanCase cases[] = {
        {"  Le   Petit\tMarché \n", 80, "Le Petit Marché"},
        {"\u00a0\u3000Port\u2003Louis\u0085", 80, "Port Louis"},
        {" \t\r\n ", 80, ""},
        {"", 10, ""},
        {"abcdefghij", 5, "abcde"},
        {"abcd  efgh", 5, "abcd "},  // cut just after the joining space keeps it
        {"ab   cd", 3, "ab "},
        {e81, 80, e80},  // characters are counted, not bytes
        {"日本語のテキスト", 3, "日本語"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clean_text(c.in, c.limit), c.out);
    }
}

// Blank lines are dropped before the six are counted. Of the ten entries two are blank, and the
// first six of the other eight remain; counting first would have left only four.
TEST(SetupCleanText, ListsKeepSixCleanedLinesOf48) {
    EXPECT_EQ(clean_text_list({"  one ", "", "   ", "two", "3", "4", "5", "6", "7", "8"}),
              (std::vector<std::string>{"one", "two", "3", "4", "5", "6"}));
    // The 60 letters alone exceed the limit of 48, so the trailing part never shows.
    const std::vector<std::string> long_lines = {std::string(60, 'x') + "  y"};
    EXPECT_EQ(clean_text_list(long_lines), (std::vector<std::string>{std::string(48, 'x')}));
    EXPECT_TRUE(clean_text_list({}).empty());
}

// The type is judged from the content alone, as the function is given no file name or declared
// type. The two limits of the size rule are tested on both sides.
TEST(SetupLogo, IsTestedForSizeFirstThenByItsLeadingBytes) {
    const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
    // The size in the message is rounded down to whole kilobytes. One byte over the limit and 1023
    // bytes over it both read 512 KB, which is why the text seems to contradict itself.
    const std::string size_text = "the logo is 512 KB; keep it under 512 KB — a receipt is only 384 dots wide";
    const std::string type_text = "the logo must be a PNG or JPEG image";
    struct Case {
        const char* what;
        std::string bytes;
        std::string_view mime;  // empty: refused with `refusal`
        std::string refusal;
    };
    // The first row is exactly at the limit and passes. The oversized text is also of the wrong
    // type but gets the size message, so size is checked first. A signature alone is enough, while
    // two bytes of JPEG or seven of PNG are too few.
    const Case cases[] = {
        {"PNG of exactly 512 KiB", png_signature + std::string(LOGO_LIMIT - 8, '\0'), "image/png", ""},
        {"PNG one byte over", png_signature + std::string(LOGO_LIMIT - 7, '\0'), "", size_text},
        {"oversized text", std::string(LOGO_LIMIT + 1023, 'a'), "", size_text},
        {"bare signature", png_signature, "image/png", ""},
        {"JPEG start of image and a marker", "\xFF\xD8\xFF", "image/jpeg", ""},
        {"two bytes of JPEG", "\xFF\xD8", "", type_text},
        {"empty", "", "", type_text},
        {"GIF", "GIF89a\x01\x00", "", type_text},
        {"WebP", "RIFF\x10\x00\x00\x00WEBPVP8 ", "", type_text},
        {"seven bytes of the PNG signature", png_signature.substr(0, 7), "", type_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.mime.empty()) {
            EXPECT_EQ(sniff_logo(c.bytes), c.mime);
        } else {
            auto e = api_error([&] { sniff_logo(c.bytes); });
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(e.text(), c.refusal);
        }
    }
    // Two full kilobytes over the limit are needed before the message reads 514 KB.
    auto e = api_error([&] { sniff_logo(std::string(LOGO_LIMIT + 2048, 'a')); });
    EXPECT_EQ(e.text(), "the logo is 514 KB; keep it under 512 KB — a receipt is only 384 dots wide");
}

// ---- Reading and saving -------------------------------------------------------------------------

class SetupProfile : public ::testing::Test {
  protected:
    // One shop serves the whole suite, so whatever a test stores is still there for the next.
    // Tests therefore put back what others rely on, or measure against a value read at their own
    // start.
    static void SetUpTestSuite() { shop_ = std::make_unique<Shop>(fresh_shop("AB")); }
    static void TearDownTestSuite() { shop_.reset(); }
    static Shop& shop() { return *shop_; }
    static db::Pool pool() { return shop_->state.pool; }
    // Reads the profile from the database on each call, so an expectation on load() checks what
    // was stored and not what a save returned.
    static BusinessProfile load() {
        db::Pool p = pool();
        return load_business_profile(p, std::nullopt, "AB");
    }
    // The smallest body a save accepts, because the store name and the legal name are the two
    // required texts. Tests start from it and change only what they are about.
    static SaveBusiness body() {
        SaveBusiness b;
        b.store_name = "Lagon Bleu";
        b.legal_name = "Lagon Bleu Trading Ltd";
        return b;
    }

  private:
    static std::unique_ptr<Shop> shop_;
};
std::unique_ptr<Shop> SetupProfile::shop_;

// Expects the values the shop was created with, so it must run before any test that saves a
// profile to the shared store.
TEST_F(SetupProfile, AFreshStoreReadsItsDefaults) {
    auto p = load();
    EXPECT_EQ(write_business_profile(p).dump(),
              R"({"store_code":"AB","store_name":"Lagon Bleu","legal_name":"Lagon Bleu Trading Ltd",)"
              R"("trade_name":"Lagon Bleu","address":{"line1":"1 Rue du Port","line2":"","city":"Mahebourg",)"
              R"("postcode":"50801"},"phone":"+230 631 0000","email":"hello@lagonbleu.mu","website":"","tagline":"",)"
              R"("footer":["Merci de votre visite","Thank you for shopping with us"],"layout":{"logo":true,)"
              R"("tagline":true,"contact":true,"cashier":true,"time_of_day":true,"item_tax_tags":true,)"
              R"("tax_breakup":true,"amount_in_words":true,"payments":true,"terms":[]},"invoice_prefix":"AB",)"
              R"("invoice_digits":6,"registrations":[],"logo_data_url":null,"logo_updated_at":null})");
    db::Pool p2 = pool();
    auto e = api_error([&] { load_business_profile(p2, std::nullopt, "ab"); });
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.text(), "store 'ab' not found");
}

// Damage here means valid JSON of the wrong shape, since the jsonb column cannot hold anything
// else. Reading must still answer, because a profile that failed to load could not be corrected by
// saving it again.
TEST_F(SetupProfile, ADamagedStoredLayoutOrAddressReadsAsTheDefault) {
    struct Case {
        const char* stored;
        const char* layout;  // as answered
    };
    const char* all_on =
        R"({"logo":true,"tagline":true,"contact":true,"cashier":true,"time_of_day":true,"item_tax_tags":true,)"
        R"("tax_breakup":true,"amount_in_words":true,"payments":true,"terms":[]})";
    // A missing key takes its default and an unknown key is ignored. A known key with a wrong type
    // discards the whole layout: with "logo":"no" the valid "payments":false is lost as well and
    // payments reads true. One bad entry in the terms has the same effect.
    const Case cases[] = {
        {"{}", all_on},
        {R"({"payments":false})",
         R"({"logo":true,"tagline":true,"contact":true,"cashier":true,"time_of_day":true,"item_tax_tags":true,)"
         R"("tax_breakup":true,"amount_in_words":true,"payments":false,"terms":[]})"},
        {R"({"logo":false,"extra":"kept out"})",
         R"({"logo":false,"tagline":true,"contact":true,"cashier":true,"time_of_day":true,"item_tax_tags":true,)"
         R"("tax_breakup":true,"amount_in_words":true,"payments":true,"terms":[]})"},
        {R"({"logo":"no","payments":false})", all_on},
        {R"({"payments":false,"terms":null})", all_on},
        {R"({"payments":false,"terms":["ok",3]})", all_on},
        {R"({"terms":["No refunds on sale items"]})",
         R"({"logo":true,"tagline":true,"contact":true,"cashier":true,"time_of_day":true,"item_tax_tags":true,)"
         R"("tax_breakup":true,"amount_in_words":true,"payments":true,"terms":["No refunds on sale items"]})"},
    };
    auto db = pool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        db.execute("UPDATE store SET receipt_layout = $1::jsonb WHERE code = 'AB'", {c.stored});
        EXPECT_EQ(layout_to_json(load().layout).dump(), c.layout);
    }
    // The address follows the same rule. A null line2 or a numeric city also loses the valid
    // line1, while the unknown country is skipped and the city beside it survives.
    const std::pair<const char*, Address> addresses[] = {
        {"{}", {}},
        {R"({"line1":"1 Rue du Port","line2":null})", {}},
        {R"({"line1":"1 Rue du Port","city":7})", {}},
        {R"(["1 Rue du Port","","Mahebourg",""])", {}},
        {R"({"city":"Mahebourg","country":"MU"})", {"", "", "Mahebourg", ""}},
    };
    for (const auto& [stored, expected] : addresses) {
        SCOPED_TRACE(stored);
        db.execute("UPDATE store SET address = $1::jsonb WHERE code = 'AB'", {stored});
        EXPECT_EQ(address_to_json(load().address), address_to_json(expected));
    }
    // Leaves both columns empty, so that no damaged value reaches the tests that follow.
    db.execute("UPDATE store SET receipt_layout = '{}', address = '{}' WHERE code = 'AB'");
}

// The registrations are not part of the profile that is saved; they are read from fiscal_config
// each time, so changing that row shows at once.
TEST_F(SetupProfile, RegistrationsComeFromTheFiscalSettingsTrimmed) {
    auto db = pool();
    // Without a fiscal_config row the list is empty and loading does not fail.
    EXPECT_TRUE(load().registrations.empty());
    // The number is trimmed on reading, and an empty one gives no entry at all, so only the BRN is
    // listed.
    db.execute("INSERT INTO fiscal_config (store_id, jurisdiction, seller_brn, seller_tan) VALUES ($1, 'MU', $2, $3)",
               {shop().store_id, "  C07012345 ", ""});
    auto regs = load().registrations;
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].label, "BRN");
    EXPECT_EQ(regs[0].value, "C07012345");
    // A no-break space counts as blank as well, so this value still adds no entry.
    db.execute("UPDATE fiscal_config SET seller_tan = '\u00a0 ' WHERE store_id = $1", {shop().store_id});
    EXPECT_EQ(load().registrations.size(), 1u);
    // The value of seller_tan is labelled VAT and comes after the BRN.
    db.execute("UPDATE fiscal_config SET seller_tan = '27123456' WHERE store_id = $1", {shop().store_id});
    EXPECT_EQ(json::to_value<nlohmann::json>(load().registrations).dump(),
              R"([{"label":"BRN","value":"C07012345"},{"label":"VAT","value":"27123456"}])");
    // Removes the row because the shop is shared, and other tests of the suite should find no
    // registrations.
    db.execute("DELETE FROM fiscal_config WHERE store_id = $1", {shop().store_id});
}

// Follows one store through several saves, so each step starts from what the one before it left.
// Texts that are not sent are emptied, whereas a layout that is not sent is kept.
TEST_F(SetupProfile, ASaveCleansEveryTextAndReplacesAllButAnUnsentLayout) {
    auto db = pool();
    // Both values differ from the defaults, so a layout that was kept can be told from one that
    // was reset.
    db.execute(R"(UPDATE store SET receipt_layout = '{"payments":false,"terms":["kept"]}' WHERE code = 'AB')");
    SaveBusiness b = body();
    // Cleaned, this is "Lagon Bleu " with 11 characters and then 100 letters. The cut at 80 leaves
    // 69 of the letters.
    b.store_name = "  Lagon\t\tBleu   " + std::string(100, 'x');
    b.legal_name = " Lagon  Bleu Trading Ltd ";
    // The fields are line1, line2, city and postcode in that order. The postcode of 25 digits is
    // cut to 20.
    b.address = {"  2 Rue  Royale ", "", "Mahebourg", std::string(25, '9')};
    b.phone = std::string(40, '5');
    b.email = "  shop@lagon.mu ";
    b.website = std::string(130, 'w');
    b.tagline = std::string(90, 't');
    // The blank entry goes first, which leaves seven lines, and the sixth of those is "7".
    b.footer = {"", "  line   two ", "3", "4", "5", "6", "7", "8"};
    // Earlier saves may already have written events to the shared shop, so only the difference is
    // compared.
    const auto before = count(db, "SELECT count(*) FROM audit_event");
    const auto saved = update_business_profile(shop().state.pool, shop().owner, "AB", b);

    EXPECT_EQ(saved.store_name, ("Lagon Bleu " + std::string(100, 'x')).substr(0, 80));
    EXPECT_EQ(saved.legal_name, "Lagon Bleu Trading Ltd");
    EXPECT_EQ(saved.trade_name, saved.store_name);  // empty trading name: the store name
    EXPECT_EQ(address_to_json(saved.address).dump(),
              R"({"line1":"2 Rue Royale","line2":"","city":"Mahebourg","postcode":"99999999999999999999"})");
    EXPECT_EQ(saved.phone, std::string(30, '5'));
    EXPECT_EQ(saved.email, "shop@lagon.mu");
    EXPECT_EQ(saved.website, std::string(120, 'w'));
    EXPECT_EQ(saved.tagline, std::string(80, 't'));
    EXPECT_EQ(saved.footer, (std::vector<std::string>{"line two", "3", "4", "5", "6", "7"}));
    EXPECT_FALSE(saved.layout.payments);  // not sent: left exactly as it was
    EXPECT_EQ(saved.layout.terms, (std::vector<std::string>{"kept"}));

    EXPECT_EQ(count(db, "SELECT count(*) FROM audit_event"), before + 1);
    // Takes the event with the highest id as the one this save wrote.
    auto audit = db.query_one(
        "SELECT tenant_id, actor_id, action, subject, detail, store_id IS NULL FROM audit_event ORDER BY id DESC LIMIT "
        "1");
    EXPECT_EQ(audit.get<Uuid>(0), shop().tenant_id);
    EXPECT_EQ(audit.get<Uuid>(1), shop().owner.user_id);
    EXPECT_EQ(audit.get<std::string>(2), "store.config_changed");
    EXPECT_EQ(audit.get<std::string>(3), "business_profile");
    // The event records the two names as they were stored, after cleaning and cutting, and none of
    // the other texts.
    EXPECT_EQ(audit.get<nlohmann::json>(4),
              (nlohmann::json{{"store_name", saved.store_name}, {"legal_name", "Lagon Bleu Trading Ltd"}}));
    // The event belongs to the tenant and names no store, even though the save was for store AB.
    EXPECT_TRUE(audit.get<bool>(5));

    // Nothing but the names: every other text and the footer are emptied, the layout stays.
    const auto bare = update_business_profile(shop().state.pool, shop().owner, "AB", body());
    EXPECT_EQ(address_to_json(bare.address).dump(), R"({"line1":"","line2":"","city":"","postcode":""})");
    EXPECT_EQ(bare.phone, "");
    EXPECT_TRUE(bare.footer.empty());
    // Still the false written at the start of the test, now after two saves without a layout.
    EXPECT_FALSE(bare.layout.payments);

    // A layout that is sent replaces the stored one whole.
    SaveBusiness with_layout = body();
    // Starts from the defaults and not from the stored layout. Since payments is not set here, it
    // comes back as true below, which shows that the two layouts are not merged.
    with_layout.layout = ReceiptLayout{};
    with_layout.layout->logo = false;
    // Terms are cleaned like the footer: of the nine entries the blank one is dropped and the
    // first six of the rest are kept.
    with_layout.layout->terms = {" no  refunds ", "", "2", "3", "4", "5", "6", "7", "8"};
    auto replaced = update_business_profile(shop().state.pool, shop().owner, "AB", with_layout);
    EXPECT_FALSE(replaced.layout.logo);
    EXPECT_TRUE(replaced.layout.payments);
    EXPECT_EQ(replaced.layout.terms, (std::vector<std::string>{"no refunds", "2", "3", "4", "5", "6"}));
    // PostgreSQL orders jsonb keys by length and then by their bytes, so logo comes first and
    // amount_in_words last. The order differs from the one the profile is written in, and the text
    // has a space after each colon and comma.
    EXPECT_EQ(db.query_one("SELECT receipt_layout::text FROM store WHERE code = 'AB'").get<std::string>(0),
              R"({"logo": false, "terms": ["no refunds", "2", "3", "4", "5", "6"], "cashier": true, "contact": true, )"
              R"("tagline": true, "payments": true, "tax_breakup": true, "time_of_day": true, "item_tax_tags": true, )"
              R"("amount_in_words": true})");

    SaveBusiness named = body();
    // A trading name that is sent is cleaned and kept; only an empty one falls back to the store
    // name.
    named.trade_name = "  Chez Marie ";
    EXPECT_EQ(update_business_profile(shop().state.pool, shop().owner, "AB", named).trade_name, "Chez Marie");
}

TEST_F(SetupProfile, ARefusedSaveWritesNothing) {
    struct Case {
        const char* what;
        std::string code;
        // A plain function pointer is enough, because the lambdas below capture nothing. Each one
        // spoils a fresh copy of the valid body.
        void (*change)(SaveBusiness&);
        int status;
        std::string_view message;
    };
    const Case cases[] = {
        {"lower-case code", "ab", [](SaveBusiness& b) { b.store_name = ""; }, 404, "store 'ab' not found"},
        {"blank store name, blank legal name", "AB",
         [](SaveBusiness& b) {
             b.store_name = " \t";
             b.legal_name = "";
         },
         400, "the store needs a name"},
        {"blank legal name, bad e-mail", "AB",
         [](SaveBusiness& b) {
             b.legal_name = "\n";
             b.email = "x";
         },
         400, "the registered company name is required"},
        {"e-mail with a space", "AB", [](SaveBusiness& b) { b.email = " a b@c.mu "; }, 400,
         "'a b@c.mu' is not an email address"},
        {"e-mail without a full stop", "AB", [](SaveBusiness& b) { b.email = "a@c"; }, 400,
         "'a@c' is not an email address"},
        {"e-mail without an at sign", "AB", [](SaveBusiness& b) { b.email = "a.c"; }, 400,
         "'a.c' is not an email address"},
    };
    auto db = pool();
    const auto before = db.query_one("SELECT count(*) FROM audit_event").get<int64_t>(0);
    // Read from the store instead of written as a constant, since it depends on which tests saved
    // before this one.
    const auto name = load().store_name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SaveBusiness b = body();
        c.change(b);
        auto e = api_error([&] { update_business_profile(shop().state.pool, shop().owner, c.code, b); });
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.text(), c.message);
    }
    // An event without a change, or a change without an event, would be just as wrong, so both are
    // checked after all the refusals.
    EXPECT_EQ(db.query_one("SELECT count(*) FROM audit_event").get<int64_t>(0), before);
    EXPECT_EQ(load().store_name, name);
}

// The picture is stored as raw bytes and turned into a data URL only when the profile is read. The
// steps build on one another: the refusals need a stored logo to leave alone, and the removal
// needs one to remove.
TEST_F(SetupProfile, TheLogoIsStoredServedAsADataUrlAndRemoved) {
    auto db = pool();
    // The two letters after the signature are no real image data. They suffice because only the
    // leading bytes are tested.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "ab";  // 10 bytes: Base64 ends in "=="
    auto set = replace_store_logo(shop().state.pool, shop().owner, "AB", png);
    EXPECT_EQ(set.logo_data_url, "data:image/png;base64,iVBORw0KGgphYg==");
    ASSERT_TRUE(set.logo_updated_at.has_value());
    auto audit = db.query_one("SELECT action, subject, detail FROM audit_event ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(audit.get<std::string>(0), "store.config_changed");
    EXPECT_EQ(audit.get<std::string>(1), "business_profile");
    // The size recorded is that of the picture itself, 10 bytes, and not that of its Base64 text,
    // which has 16 characters.
    EXPECT_EQ(audit.get<nlohmann::json>(2), (nlohmann::json{{"logo", "image/png"}, {"bytes", 10}}));
    // Reads the column directly to show that the bytes were stored unchanged, with no encoding and
    // no data URL prefix.
    EXPECT_EQ(db.query_one("SELECT encode(logo, 'hex') FROM store WHERE code = 'AB'").get<std::string>(0),
              "89504e470d0a1a0a6162");

    auto refused = api_error([&] { replace_store_logo(shop().state.pool, shop().owner, "AB", "GIF89a"); });
    EXPECT_EQ(refused.status(), 400);
    EXPECT_EQ(load().logo_data_url, set.logo_data_url);  // a refused picture changes nothing
    // The picture is valid here, so the refusal comes from the store code alone.
    auto unknown = api_error([&] { replace_store_logo(shop().state.pool, shop().owner, "ab", png); });
    EXPECT_EQ(unknown.text(), "store 'ab' not found");

    for (int twice = 0; twice < 2; ++twice) {  // removing what is not there is fine too
        auto removed = remove_store_logo(shop().state.pool, shop().owner, "AB");
        // The time of the last change is cleared together with the picture, so a store without a
        // logo reads as it did before one was set.
        EXPECT_EQ(removed.logo_data_url, std::nullopt);
        EXPECT_EQ(removed.logo_updated_at, std::nullopt);
        EXPECT_EQ(db.query_one("SELECT detail FROM audit_event ORDER BY id DESC LIMIT 1").get<nlohmann::json>(0),
                  (nlohmann::json{{"logo", nullptr}}));
    }
}

}  // namespace
}  // namespace tarvenel::store::setup
