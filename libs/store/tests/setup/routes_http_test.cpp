// Store setup and administration over the real HTTP server: what only the wire shows (exact
// bodies and member order, headers, the readers' refusals, the groups' checks) on a shop set up
// and signed in to through the routes themselves.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "tarvenel/auth/credentials.hpp"

namespace tarvenel::store::setup {
namespace {

using test::Answer;

// The store code is padded and in lower case, the user name has a capital and the address gives
// just a city, so one body shows what set-up cleans up or fills in: " ab " is answered as "AB",
// and "Marie" signs in as "marie".
const std::string FRESH_BODY = R"({
    "legal_name": "Lagon Bleu Trading Ltd", "store_name": "Lagon Bleu", "store_code": " ab ",
    "address": {"city": "Mahebourg"}, "email": "hello@lagonbleu.mu",
    "owner": {"username": "Marie", "display_name": "Marie Laval", "password": "sunrise2024"}})";

// A database empty of shops behind its own server.
struct Server {
    // The declaration order is the construction order: the server is built on the state and the
    // client on the server's port. Destruction runs the other way, so the server goes before the
    // state it refers to.
    AppState state = test::empty_database();
    test::TestHttpServer http{state};
    test::ApiClient api{http.port()};
};

// The steps share one database and their order matters. The refused requests come first and must
// leave it empty, because the first accepted set-up closes the door to any further one.
TEST(SetupRoutes, FirstRunOfAFreshShop) {
    Server s;
    auto r = s.api.get("/v1/setup");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"state":"unprovisioned","store_code":null,"store_name":null,"till_code":null,"demo":false,)"
                      R"("demo_accounts":[]})");

    // The readers refuse what is not a FreshShop before the handler runs.
    EXPECT_EQ(s.api.send("POST", "/v1/setup/fresh", std::nullopt, FRESH_BODY, "").status, 415);
    // The owner is missing, which is a 422 from the reader and not a 400 from the handler.
    r = s.api.send("POST", "/v1/setup/fresh", std::nullopt, R"({"legal_name":"L","store_name":"S","store_code":"AB"})");
    EXPECT_EQ(r.status, 422);
    // This body has its owner, so the null phone is what gets it refused. An optional text may be
    // left out, as in FRESH_BODY, but not sent as null.
    r = s.api.send("POST", "/v1/setup/fresh", std::nullopt,
                   R"({"legal_name":"L","store_name":"S","store_code":"AB","phone":null,)"
                   R"("owner":{"username":"mm","display_name":"M","password":"sunrise2024"}})");
    EXPECT_EQ(r.status, 422);
    // A name of one space is still a string, so the reader lets it through and the handler refuses
    // it. That is why this answer is a 400 with a message about the field.
    r = s.api.send("POST", "/v1/setup/fresh", std::nullopt,
                   R"({"legal_name":" ","store_name":"S","store_code":"AB",)"
                   R"("owner":{"username":"mm","display_name":"M","password":"x"}})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"bad_request","message":"the registered company name is required"})");

    // A 200 here also shows that none of the refused bodies above left a shop behind; otherwise
    // this would be the 409 seen next.
    r = s.api.send("POST", "/v1/setup/fresh", std::nullopt, FRESH_BODY);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              R"({"store_code":"AB","store_name":"Lagon Bleu","till_code":"01","demo":false,"demo_accounts":[]})");
    // The two ways of setting up exclude each other: a shop made by the fresh route blocks the
    // demo route too. The demo test below checks the opposite order.
    r = s.api.send("POST", "/v1/setup/demo");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"conflict","message":"this database already holds a shop"})");
    EXPECT_EQ(s.api.get("/v1/setup").body,
              R"({"state":"ready","store_code":"AB","store_name":"Lagon Bleu","till_code":"01","demo":false,)"
              R"("demo_accounts":[]})");
    EXPECT_FALSE(s.api.sign_in("AB", "marie", "sunrise2024").empty());
}

TEST(SetupRoutes, TheDemoShopsPublishedSignInsWork) {
    Server s;
    auto r = s.api.send("POST", "/v1/setup/demo");
    ASSERT_EQ(r.status, 200) << r.body;
    auto shop = nlohmann::json::parse(r.body);
    EXPECT_EQ(shop["store_code"], "QBN");
    EXPECT_EQ(shop["demo"], true);
    // The count is asserted before the loop below, which would pass without checking anything if
    // the list were empty.
    ASSERT_EQ(shop["demo_accounts"].size(), 5u);
    // The set-up status goes on listing the same accounts, secrets included, after the demo shop
    // has been created.
    EXPECT_EQ(nlohmann::json::parse(s.api.get("/v1/setup").body)["demo_accounts"], shop["demo_accounts"]);
    for (const auto& a : shop["demo_accounts"]) {
        SCOPED_TRACE(a.dump());
        // By login and by badge alike.
        for (auto identifier : {a["username"].get<std::string>(), a["badge"].get<std::string>()}) {
            // One secret serves both identifiers, so the five accounts make ten sign-ins. The role
            // in the answer is compared as well, to show that the identifier led to the right
            // account and not merely to some account.
            auto signed_in = s.api.post(
                "/v1/auth/sign-in",
                nlohmann::json{
                    {"store_code", "QBN"}, {"till_code", "01"}, {"identifier", identifier}, {"password", a["secret"]}});
            EXPECT_EQ(signed_in.status, 200) << signed_in.body;
            EXPECT_EQ(nlohmann::json::parse(signed_in.body)["role_code"], a["role"]);
        }
    }
    EXPECT_EQ(s.api.send("POST", "/v1/setup/fresh", std::nullopt, FRESH_BODY).status, 409);
}

// The suite shares one server, one database and two sessions, which saves setting up a shop for
// every test. What a test saves stays there for the next: a lane or number format added in one
// test can change the lists another compares in full.
class SetupAdmin : public ::testing::Test {
  protected:
    // An ASSERT that fails here returns from this function at once, leaving both tokens empty. The
    // owner must exist before the sign-in, and the cashier's row before the second sign-in.
    static void SetUpTestSuite() {
        server_ = std::make_unique<Server>();
        ASSERT_EQ(server_->api.send("POST", "/v1/setup/fresh", std::nullopt, FRESH_BODY).status, 200);
        token_ = server_->api.sign_in("AB", "marie", "sunrise2024");
        // The cashier is written straight to the tables. INSERT ... SELECT takes the tenant and
        // role ids from the role row itself, which works because this database holds a single
        // shop: with two 'cashier' roles the one id in $1 would be used for two rows.
        db::Pool pool = server_->state.pool;
        // A cashier, to show that the store group wants manage_store.
        pool.execute(R"(
            INSERT INTO app_user (id, tenant_id, login, display_name, role_id, pin_hash, pin_set_at)
            SELECT $1, r.tenant_id, 'kevin', 'Kevin M.', r.id, $2, now() FROM role r WHERE r.code = 'cashier')",
                     {Uuid::v7(), auth::hash_secret("1357")});
        cashier_ = server_->api.sign_in("AB", "kevin", "1357");
    }
    // Without the reset the static pointer would keep the server running until the process ends,
    // through the suites that follow.
    static void TearDownTestSuite() { server_.reset(); }

    // With `json` the request says its body is JSON, even when it has none.
    static Answer as_owner(std::string_view method, std::string_view target, std::string_view body = {},
                           bool json = true) {
        // The fifth argument of send is left empty, as in the 415 case above, so the content type
        // comes from this header list alone. With `json` false the request names no type, which
        // the logo upload and the plain reads use.
        test::HeaderList headers;
        if (json) headers.emplace_back("Content-Type", "application/json");
        return server_->api.send(method, target, token_, std::string(body), "", headers);
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, since it dereferences the pointer
    // unchecked.
    static Server& server() { return *server_; }

    static inline std::unique_ptr<Server> server_;
    static inline std::string token_;
    static inline std::string cashier_;
};

// Reading is done without a token, saving first as the cashier and then as the owner. The cashier
// sends the same body that the owner later saves, so the 403 can only come from the role.
TEST_F(SetupAdmin, TheProfileIsPublicToReadAndGuardedToSave) {
    auto r = server().api.get("/v1/stores/AB/profile");
    EXPECT_EQ(r.status, 200);
    // ordered_json keeps the members as they came over the wire. The plain json type sorts its
    // keys, so the order compared below would be lost.
    auto profile = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : profile.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"store_code", "store_name", "legal_name", "trade_name", "address", "phone",
                                        "email", "website", "tagline", "footer", "layout", "invoice_prefix",
                                        "invoice_digits", "registrations", "logo_data_url", "logo_updated_at"}));
    // Set-up was given the city alone; the other parts of the address read as empty strings, not
    // as null or missing members.
    EXPECT_EQ(profile["address"].dump(), R"({"line1":"","line2":"","city":"Mahebourg","postcode":""})");
    // The store code in a path is matched as written. Set-up upper-cases the code in its body, but
    // "ab" here finds no store.
    r = server().api.get("/v1/stores/ab/profile");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"not_found","message":"store 'ab' not found"})");

    // The body carries the cases checked after the save: spaces around and inside the name, a
    // blank footer line and a layout with one of its flags.
    const std::string save = R"({"store_name":" Lagon   Bleu ","legal_name":"Lagon Bleu Trading Ltd",)"
                             R"("footer":["Mèsi","  "],"layout":{"payments":false}})";
    r = server().api.send("PUT", "/v1/stores/AB/profile", cashier_, save);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"forbidden","message":"this needs permission to change store settings"})");
    // Two refusals by the reader: a required name that is null, and a layout flag that is a number
    // instead of a boolean.
    EXPECT_EQ(as_owner("PUT", "/v1/stores/AB/profile", R"({"store_name":"S","legal_name":null})").status, 422);
    EXPECT_EQ(
        as_owner("PUT", "/v1/stores/AB/profile", R"({"store_name":"S","legal_name":"L","layout":{"logo":1}})").status,
        422);
    r = as_owner("PUT", "/v1/stores/AB/profile", save);
    ASSERT_EQ(r.status, 200) << r.body;
    auto saved = nlohmann::json::parse(r.body);
    // The ends are trimmed and the inner run of three spaces becomes one. The blank footer line is
    // dropped, so two lines sent come back as one.
    EXPECT_EQ(saved["store_name"], "Lagon Bleu");
    EXPECT_EQ(saved["footer"], nlohmann::json::parse(R"(["Mèsi"])"));
    EXPECT_EQ(saved["layout"]["payments"], false);
    // The saved layout did not mention this flag, so sending part of a layout does not switch off
    // the rest.
    EXPECT_EQ(saved["layout"]["logo"], true);
    // null and absent are the same for the layout: it stays.
    r = as_owner("PUT", "/v1/stores/AB/profile", R"({"store_name":"Lagon Bleu","legal_name":"L","layout":null})");
    EXPECT_EQ(nlohmann::json::parse(r.body)["layout"]["payments"], false);
}

TEST_F(SetupAdmin, TheLogoIsServedWithItsTypeAndATagPerUpload) {
    // The explicit length makes this the eight signature bytes of a PNG, followed by 100 filler
    // bytes that are no image at all. The upload is accepted all the same, so the type is told
    // from the leading bytes and the picture is not decoded.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01');
    // The raw body's content type is not looked at.
    auto r = as_owner("PUT", "/v1/stores/AB/logo", png, false);
    ASSERT_EQ(r.status, 200) << r.body;
    auto profile = nlohmann::json::parse(r.body);
    // The eleven Base64 characters after the comma cover 66 bits: the 64 of the signature and the
    // top two, both zero, of the first filler byte.
    EXPECT_TRUE(profile["logo_data_url"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));

    r = server().api.get("/v1/stores/AB/logo");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, png);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    const auto updated = parse_rfc3339(profile["logo_updated_at"].get<std::string>());
    ASSERT_TRUE(updated.has_value());
    // The time of the upload may have a fraction, but the tag is its whole seconds since the
    // epoch, in quotes: an upload at 1700000000.75 gets "1700000000".
    const auto seconds = std::chrono::floor<std::chrono::seconds>(updated->time_since_epoch()).count();
    EXPECT_EQ(r.header("ETag"), "\"" + std::to_string(seconds) + "\"");
    // Validators do not turn it into a 304.
    r = server().api.get("/v1/stores/AB/logo", std::nullopt,
                         {{"If-None-Match", "\"" + std::to_string(seconds) + "\""}});
    EXPECT_EQ(r.status, 200);

    r = as_owner("PUT", "/v1/stores/AB/logo", "GIF89a", false);
    EXPECT_EQ(r.body, R"({"error":"bad_request","message":"the logo must be a PNG or JPEG image"})");
    // Deleting answers with the profile, where the logo is now null, while reading the logo itself
    // becomes a 404.
    r = as_owner("DELETE", "/v1/stores/AB/logo", {}, false);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(nlohmann::json::parse(r.body)["logo_data_url"].is_null());
    r = server().api.get("/v1/stores/AB/logo");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"not_found","message":"logo 'AB' not found"})");
    // An unknown store is reported as such, and not as a store without a logo.
    EXPECT_EQ(server().api.get("/v1/stores/ab/logo").body, R"({"error":"not_found","message":"store 'ab' not found"})");
}

TEST_F(SetupAdmin, LanesAreListedOpenedAndChanged) {
    // Code and name are both trimmed, and the code is upper-cased before it is stored: " a2 "
    // becomes "A2".
    auto r = as_owner("POST", "/v1/stores/AB/tills", R"({"code":" a2 ","name":" Express "})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"code":"A2","name":"Express","active":true})");
    // The name is missing and the code is taken. The 422 shows that the body is checked before the
    // duplicate is looked for.
    EXPECT_EQ(as_owner("POST", "/v1/stores/AB/tills", R"({"code":"A2"})").status, 422);
    // The code is compared after upper-casing, so "a2" collides with the lane opened above.
    r = as_owner("POST", "/v1/stores/AB/tills", R"({"code":"a2","name":"Again"})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"conflict","message":"lane A2 already exists"})");
    // The path's lane code is upper-cased.
    r = as_owner("PUT", "/v1/stores/AB/tills/a2", R"({"active":false,"unknown":1})");
    // The change named neither code nor name, and both keep their values. The unknown member is
    // ignored and not refused.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"code":"A2","name":"Express","active":false})");
    r = as_owner("GET", "/v1/stores/AB/tills", {}, false);
    // The number counts the active lanes, not the listed ones: the closed lane A2 is still in the
    // list, after lane 01 from set-up.
    EXPECT_EQ(r.body, R"({"active":1,"lanes":[{"code":"01","name":"Lane 1","active":true},)"
                      R"({"code":"A2","name":"Express","active":false}]})");
    // A GET that claims a JSON body but has none is served as usual.
    EXPECT_EQ(as_owner("GET", "/v1/stores/AB/tills").status, 200);
    EXPECT_EQ(server().api.get("/v1/stores/AB/tills").status, 401);
}

TEST_F(SetupAdmin, NumberingSettingsAndSeries) {
    // With no prefix sent, the store code stands in for it and custom_prefix says so.
    auto r = as_owner("PUT", "/v1/stores/AB/numbering/invoice", R"({"digits":5})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"prefix":"AB","digits":5,"custom_prefix":false})");
    // Here null is not the same as absent, unlike the layout of the profile: leaving the prefix
    // out is accepted above, sending null is refused.
    EXPECT_EQ(as_owner("PUT", "/v1/stores/AB/numbering/invoice", R"({"prefix":null,"digits":5})").status, 422);
    EXPECT_EQ(as_owner("PUT", "/v1/stores/AB/numbering/invoice", R"({"digits":5.5})").status, 422);
    // The preview joins the upper-cased prefix, the store code and the next number padded to `pad`
    // digits: OUT, AB and 1 give "OUT-AB-0001".
    r = as_owner("PUT", "/v1/stores/AB/numbering/expense", R"({"prefix":"out","pad":4})");
    EXPECT_EQ(r.body,
              R"({"document_type":"expense","prefix":"OUT","pad":4,"custom":true,"next":1,"preview":"OUT-AB-0001"})");
    r = as_owner("PUT", "/v1/stores/AB/numbering/sale", R"({"prefix":"S","pad":4})");
    EXPECT_EQ(r.body, R"({"error":"not_found","message":"document type 'sale' not found"})");
    // The preview joins store and lane, the year and the sequence: 412 padded to the five digits
    // saved above gives "AB01-26-00412". Changing those digits earlier in the test would change
    // this text.
    r = as_owner("POST", "/v1/tills/AB/01/series", R"({"fiscal_year":"26","next_sequence":412})");
    EXPECT_EQ(
        r.body,
        R"({"till_code":"01","till_name":"Lane 1","fiscal_year":"26","next_sequence":412,"preview":"AB01-26-00412"})");
    // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. It must be refused and
    // not wrap round to 0.
    EXPECT_EQ(as_owner("POST", "/v1/tills/AB/01/series", R"({"fiscal_year":"26","next_sequence":4294967296})").status,
              422);
    r = as_owner("GET", "/v1/stores/AB/numbering", {}, false);
    EXPECT_EQ(r.status, 200);
    auto overview = nlohmann::json::parse(r.body);
    EXPECT_EQ(overview["store_code"], "AB");
    EXPECT_EQ(overview["formats"].size(), 4u);
    EXPECT_EQ(overview["formats"][2]["prefix"], "OUT");
}

// U+0000 fits no text column: every reader refuses it (400 or 422), and no statement sees it.
TEST_F(SetupAdmin, ANulCharacterIsRefusedWhereverATextReachesTheDatabase) {
    // An empty body marks the plain reads. signed_in is cleared for the requests that need no
    // session.
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        bool signed_in = true;
    };
    const Case cases[] = {
        {"POST", "/v1/auth/sign-in", R"({"store_code":"AB","identifier":"mar\u0000ie","password":"sunrise2024"})",
         false},
        {"POST", "/v1/auth/sign-in", R"({"store_code":"A\u0000B","identifier":"marie","password":"sunrise2024"})",
         false},
        {"POST", "/v1/auth/sign-in",
         R"({"store_code":"AB","till_code":"0\u0000","identifier":"marie","password":"sunrise2024"})", false},
        {"POST", "/v1/setup/fresh",
         R"({"legal_name":"L\u0000","store_name":"S","store_code":"CD","owner":{"username":"ann",)"
         R"("display_name":"Ann","password":"sunrise2024"}})",
         false},
        {"PUT", "/v1/stores/AB/profile", R"({"store_name":"S\u0000","legal_name":"L"})"},
        {"PUT", "/v1/stores/AB/profile", R"({"store_name":"S","legal_name":"L","address":{"city":"\u0000"}})"},
        {"PUT", "/v1/stores/AB/profile", R"({"store_name":"S","legal_name":"L","footer":["ok","\u0000"]})"},
        {"POST", "/v1/stores/AB/tills", R"({"code":"B3","name":"Lane\u0000"})"},
        {"PUT", "/v1/stores/AB/tills/01", R"({"name":"Lane\u0000"})"},
        {"PUT", "/v1/stores/AB/tills/01", R"({"code":"\u0000"})"},
        {"PUT", "/v1/stores/AB/numbering/expense", R"({"prefix":"O\u0000","pad":4})"},
        {"POST", "/v1/stores/AB/users",
         R"({"display_name":"N\u0000","username":"nul1","role_code":"cashier","secret":"2580"})"},
        {"POST", "/v1/stores/AB/users",
         R"({"display_name":"N","employee_code":"B\u0000","role_code":"cashier","secret":"2580"})"},
        {"POST", "/v1/audit", R"({"store_code":"AB","action":"drawer.opened","subject":"\u0000"})"},
        {"POST", "/v1/audit", R"({"store_code":"AB","action":"drawer.opened","detail":{"note":"a\u0000"}})"},
        {"POST", "/v1/auth/elevate",
         R"({"store_code":"AB","approver_identifier":"mar\u0000ie","approver_pin":"x","permission":"void_bill"})"},
        {"GET", "/v1/stores/%00/profile", "", false},
        {"GET", "/v1/stores/A%00/logo", "", false},
        {"PUT", "/v1/stores/AB%00/tills/01", R"({"name":"Lane"})"},
        {"PUT", "/v1/stores/AB/tills/0%00", R"({"name":"Lane"})"},
        {"GET", "/v1/stores/%00/users", ""},
        {"POST", "/v1/tills/AB/0%00/series", R"({"fiscal_year":"26","next_sequence":1})"},
        {"POST", "/v1/tills/%00/01/series", R"({"fiscal_year":"26","next_sequence":1})"},
        {"GET", "/v1/stores/AB/audit?action=%00", ""},
        {"GET", "/v1/stores/AB/audit?q=a%00", ""},
        {"GET", "/v1/stores/AB/audit?from=%00", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        const auto r = c.signed_in ? as_owner(c.method, c.target, c.body, !c.body.empty())
                                   : server().api.send(c.method, c.target, std::nullopt, c.body);
        // The exact status differs from reader to reader, so the range is checked. A 2xx would
        // mean that the text was accepted, a 5xx that it failed further in.
        EXPECT_GE(r.status, 400) << r.body;
        EXPECT_LT(r.status, 500) << r.body;
    }
    // A password is only hashed: it may hold any character, and signs in with it.
    auto r = as_owner("POST", "/v1/stores/AB/users",
                      R"({"display_name":"Nul Pass","username":"nulpass","role_code":"cashier",)"
                      R"("secret":"sun\u0000rise2024"})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The length is needed because a string built from the bare literal would stop at the NUL, as
    // "sun". It counts 3 characters, the NUL and 8 more, 12 in all.
    EXPECT_FALSE(server().api.sign_in("AB", "nulpass", std::string("sun\0rise2024", 12)).empty());
}

}  // namespace
}  // namespace tarvenel::store::setup
