// The fiscal settings and the gateway key through the routes: the checks and their order, the
// sign-off of production, and a key that never leaves the store in the clear.

#include <gtest/gtest.h>

#include <filesystem>

#include "api_client.hpp"
#include "core/seal.hpp"
#include "fiscal_fixture.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::test::fiscal {
namespace {

using nlohmann::json;

// Turns the settings struct into the JSON the route takes, so a test changes one field of a valid
// set and sends the rest as it stands.
json body_of(const store::fiscal::SaveSettings& s) {
    json b = {{"endpoint", s.endpoint},
              {"environment", s.environment},
              {"seller_name", s.seller_name},
              {"seller_trade_name", s.seller_trade_name},
              {"seller_tan", s.seller_tan},
              {"seller_brn", s.seller_brn},
              {"seller_addr", s.seller_addr},
              {"seller_phone", s.seller_phone},
              {"ebs_counter_no", s.ebs_counter_no},
              {"tax_code_convention", s.tax_code_convention}};
    // An absent actor leaves the key out altogether, which keeps "not sent" apart from "sent
    // empty"; the production cases below need both.
    if (s.actor) b["actor"] = *s.actor;
    return b;
}

class FiscalSettingsTest : public ShopApiTest {
  protected:
    // Not const, because some tests replace it to act as another person. The save helper reads it
    // at each call, so the next save is made under the new sign-in.
    std::string token = sign_in(shop, "marie", "sunrise2024");

    Answer save(const json& body, std::string_view code = "AB") {
        return put(fmt::format("/v1/stores/{}/fiscal", code), body, token);
    }
    // Counts the rows of all stores, so an unchanged count shows that a refused save added no row
    // for any of them.
    int64_t config_rows() { return count(pool(), "SELECT count(*) FROM fiscal_config"); }
};

TEST_F(FiscalSettingsTest, EnvironmentConventionAndActorAreCheckedExactlyAsSent) {
    struct Case {
        std::string environment;
        std::string convention;
        std::optional<std::string> actor;
        int status;
        std::string message;
    };
    // Nothing is trimmed or case-folded here: " sandbox" and "legacy " are refused for one space.
    // The actor is needed for production only, and only an absent or empty one is refused; two
    // spaces pass.
    const Case cases[] = {
        {"Development", "mra", "Marie", 400, "unknown environment 'Development'"},
        {" sandbox", "mra", "Marie", 400, "unknown environment ' sandbox'"},
        {"PRODUCTION", "mra", "Marie", 400, "unknown environment 'PRODUCTION'"},
        {"sandbox", "MRA", "Marie", 400, "tax code convention must be 'mra' or 'legacy'"},
        {"sandbox", "legacy ", "Marie", 400, "tax code convention must be 'mra' or 'legacy'"},
        {"production", "mra", std::nullopt, 400, "switching a store to production has to record who authorised it"},
        {"production", "mra", "", 400, "switching a store to production has to record who authorised it"},
        // The environment is checked before the convention.
        {"Sandbox", "MRA", "Marie", 400, "unknown environment 'Sandbox'"},
        {"sandbox", "legacy", std::nullopt, 200, ""},
        {"production", "mra", "  ", 200, ""},
    };
    for (const auto& c : cases) {
        auto s = settings_for("https://gateway.example.test", c.environment);
        s.tax_code_convention = c.convention;
        s.actor = c.actor;
        // Taken anew for each case, since the cases share one database and an accepted save may
        // leave a row behind for the cases after it.
        auto before = config_rows();
        auto a = save(body_of(s));
        EXPECT_EQ(a.status, c.status) << c.environment << "/" << c.convention << ": " << a.body;
        if (c.status == 400) {
            EXPECT_EQ(a.message(), c.message);
            EXPECT_EQ(config_rows(), before) << "nothing is written on a refusal";
        } else {
            // The accepted values are echoed back exactly as sent.
            EXPECT_EQ(a.json()["environment"], c.environment);
            EXPECT_EQ(a.json()["tax_code_convention"], c.convention);
        }
    }
}

TEST_F(FiscalSettingsTest, EndpointMustBeHttpsOrLoopback) {
    struct Case {
        std::string endpoint;
        int status;
        bool address_missing;
    };
    // Plain http is accepted only for the loopback hosts, and another scheme such as file is
    // refused like http to a remote host. A blank address is no error: it is saved, and the answer
    // lists it as still missing.
    const Case cases[] = {
        {"https://gateway.example.test/api", 200, false},
        {"  https://gateway.example.test  ", 200, false},
        {"http://127.0.0.1:9000", 200, false},
        {"http://localhost:9000", 200, false},
        {"http://gateway.example.test", 400, false},
        {"http://192.0.2.1", 400, false},
        {"file:///etc/passwd", 400, false},
        {"   ", 200, true},
    };
    for (const auto& c : cases) {
        auto a = save(body_of(settings_for(c.endpoint, "sandbox")));
        ASSERT_EQ(a.status, c.status) << c.endpoint << ": " << a.body;
        if (c.status == 400) {
            EXPECT_EQ(a.message(), "the gateway address must be an https:// address");
            // A refused address has no settings in its answer and stores nothing new, so the
            // checks below apply to accepted saves only.
            continue;
        }
        // The answer names what the store still lacks. The test looks for the one entry it cares
        // about, as other settings may be missing too.
        auto missing = a.json()["missing"];
        EXPECT_EQ(std::find(missing.begin(), missing.end(), "gateway address") != missing.end(), c.address_missing)
            << c.endpoint;
        // The stored address is the trimmed one, so the padded https case is kept without its
        // spaces and the blank case as an empty string. No WHERE is needed, because every case
        // saves the same store.
        EXPECT_EQ(pool().query_one("SELECT endpoint FROM fiscal_config").get<std::string>(0),
                  unicode::trim(c.endpoint));
    }
}

TEST_F(FiscalSettingsTest, AnUnknownStoreIsNotFoundBeforeTheBodyIsJudged) {
    // Both the store code and the environment are wrong. Getting 404 instead of the 400 for
    // "Bogus" proves that the store is looked up first.
    auto a = save(body_of(settings_for("https://gateway.example.test", "Bogus")), "ZZ");
    EXPECT_EQ(a.status, 404) << a.body;
    EXPECT_EQ(a.message(), "store 'ZZ' not found");
}

TEST_F(FiscalSettingsTest, AStoreOutsideMauritiusIsRefusedAndNothingIsWritten) {
    // The store gets a tenant of its own with another base currency and an Indian time zone, so
    // that nothing about it is shared with the Mauritian store of the fixture.
    const Uuid tenant = shop.add_tenant();
    pool().execute("UPDATE tenant SET base_currency = 'INR' WHERE id = $1", {tenant});
    shop.add_store("IN1", "Asia/Kolkata", tenant);
    // The store is found within the signed-in person's tenant: its own owner asks.
    const Uuid role = Uuid::v7();
    pool().execute("INSERT INTO role (id, tenant_id, code, name, is_system) VALUES ($1, $2, 'owner', 'Owner', true)",
                   {role, tenant});
    // The owner holds the permission to manage the store, so the refusal below comes from the
    // store's country and not from a lack of rights.
    pool().execute("INSERT INTO role_permission (role_id, permission) VALUES ($1, 'manage_store')", {role});
    const Uuid owner = shop.add_user({.login = "ravi", .name = "Ravi Iyer", .tenant = tenant});
    pool().execute("UPDATE app_user SET role_id = $1 WHERE id = $2", {role, owner});
    token = api.sign_in("IN1", "ravi", "2580");
    auto a = save(body_of(settings_for("https://gateway.example.test", "sandbox")), "IN1");
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.message(), "this store is not in Mauritius; the MRA connector does not apply to it");
    // The count covers all stores, and this test makes no other save, so zero means the refused
    // one left no row.
    EXPECT_EQ(config_rows(), 0);
    // Reading still works for such a store: the view tells its jurisdiction and that it is not
    // configured, and only saving is refused.
    auto view = get("/v1/stores/IN1/fiscal", token);
    EXPECT_EQ(view.json()["jurisdiction"], "IN");
    EXPECT_EQ(view.json()["configured"], false);
}

TEST_F(FiscalSettingsTest, ProductionIsSignedOffByTheSignedInPersonOnce) {
    auto s = settings_for("https://gateway.example.test", "production");
    // Deliberately not the name of the signed-in person, so the check on promoted_by can tell
    // which of the two was recorded.
    s.actor = "Somebody Else";
    ASSERT_EQ(save(body_of(s)).status, 200);
    // Reads the sign-off and the environment together after each save. The first two are optional
    // so that a missing sign-off would show as a failed check.
    auto signed_off = [&] {
        auto r = pool().query_one("SELECT promoted_by, promoted_at, environment FROM fiscal_config");
        return std::tuple{r.get<std::optional<std::string>>(0), r.get<std::optional<Instant>>(1),
                          r.get<std::string>(2)};
    };
    auto [by, at, env] = signed_off();
    EXPECT_EQ(by, "Marie Laval") << "the body's actor only has to be there";
    ASSERT_TRUE(at);

    // Going back to sandbox changes the environment but leaves the name and time of the sign-off
    // in place.
    ASSERT_EQ(save(body_of(settings_for("https://gateway.example.test", "sandbox"))).status, 200);
    auto [by2, at2, env2] = signed_off();
    EXPECT_EQ(env2, "sandbox");
    EXPECT_EQ(by2, "Marie Laval");
    EXPECT_EQ(at2, at);

    // A second owner promotes the store again. With the same person the name could not show
    // whether the sign-off had been rewritten.
    shop.add_user({.login = "paul", .name = "Paul Manager", .role = "owner"});
    token = sign_in(shop, "paul");
    ASSERT_EQ(save(body_of(settings_for("https://gateway.example.test", "production"))).status, 200);
    auto [by3, at3, env3] = signed_off();
    EXPECT_EQ(env3, "production");
    EXPECT_EQ(by3, "Marie Laval") << "the first sign-off stays";
    // The equal timestamp shows that the first sign-off was kept, and not written again with the
    // same name.
    EXPECT_EQ(at3, at);
}

TEST_F(FiscalSettingsTest, TheKeyIsTrimmedSealedAndNeverShown) {
    // Both captures start before the first request, so the lines logged while the key is handled
    // fall within them.
    LogCapture fiscal_logs(store::fiscal::LOG_TARGET);
    LogCapture error_logs("tarvenel_store::error");
    ASSERT_EQ(save(body_of(settings_for("https://gateway.example.test", "sandbox"))).status, 200);
    const std::string key = "k3y-Secret-caf\u00e9";  // ends in "café" once read
    const std::string plain = "k3y-Secret-caf\xc3\xa9";
    // The body is written as raw text to put an ideographic space before the key and an escaped
    // tab after it. Trimming therefore has to know Unicode white space and work on the decoded
    // string.
    auto a = send("PUT", "/v1/stores/AB/fiscal/credential", token,
                  "{\"api_key\": \" \u3000" + key + "\\t \", \"actor\": \"Someone\"}");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["credential_set"], true);
    // Four characters but five bytes, as the last one takes two in UTF-8.
    EXPECT_EQ(a.json()["credential_last_four"], "caf\xc3\xa9");
    EXPECT_EQ(a.body.find(plain), std::string::npos);

    auto row = pool().query_one("SELECT secret, last_four, set_by FROM fiscal_credential");
    const auto secret = row.get<std::string>(0);
    EXPECT_TRUE(secret.starts_with("v1:"));
    // Searching for the first three characters also catches a key that was stored only in part;
    // the log check below uses the same prefix.
    EXPECT_EQ(secret.find("k3y"), std::string::npos);
    EXPECT_EQ(row.get<std::string>(2), "Marie Laval");
    // Unsealing takes the store's id along with the configuration, and has to give back the key
    // without the surrounding white space.
    EXPECT_EQ(store::unseal(*shop.state.config, shop.store_id.str(), secret), plain) << "stored trimmed";

    auto view = get("/v1/stores/AB/fiscal", token);
    EXPECT_EQ(view.body.find(plain), std::string::npos);
    for (const auto* logs : {&fiscal_logs, &error_logs}) {
        for (const auto& line : logs->lines()) EXPECT_EQ(line.find("k3y"), std::string::npos) << line;
    }
    // The seal key file has been filled by the time a key is stored. For a regular file, is_empty
    // means a size of zero.
    EXPECT_FALSE(std::filesystem::is_empty(shop.state.config->seal_key_file));
    // Masking with perms::all leaves the nine read, write and execute bits, which must be exactly
    // 0600: read and write for the owner, nothing for group or others.
    EXPECT_EQ(std::filesystem::status(shop.state.config->seal_key_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // White space alone is nothing once trimmed, so it is refused as an empty key.
    auto blank = put("/v1/stores/AB/fiscal/credential", {{"api_key", " \t "}}, token);
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.message(), "the API key cannot be empty");
}

TEST_F(FiscalSettingsTest, LastFourCountsCharactersNotBytes) {
    struct Case {
        std::string key;
        std::string four;
    };
    const Case cases[] = {{"abc", "abc"},
                          {"abcdef", "cdef"},
                          {"xx\xc3\xa9t\xc3\xa9", "x\xc3\xa9t\xc3\xa9"},
                          {"\xf0\x9f\x94\x91key", "\xf0\x9f\x94\x91key"}};
    for (const auto& c : cases) EXPECT_EQ(store::fiscal::last_four(c.key), c.four) << c.key;
}

}  // namespace
}  // namespace tarvenel::test::fiscal
