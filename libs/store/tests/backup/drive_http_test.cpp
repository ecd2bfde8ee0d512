// The Drive routes over the real HTTP server, against the loopback fake of Google's endpoints.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "api/routes.hpp"
#include "api_client.hpp"
#include "backup/backup.hpp"
#include "backup/drive.hpp"
#include "backup/drive/drive.hpp"
#include "backup/drive/google.hpp"
#include "backup_fixture.hpp"
#include "fake_google.hpp"
#include "http/server.hpp"
#include "http_client.hpp"
#include "netns.hpp"
#include "tarvenel/store/runtime.hpp"

namespace tarvenel::test {
namespace {
namespace fs = std::filesystem;
namespace drive = store::backup::drive;

// The auth_url's query pairs, in order, still encoded.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> out;
    // Without a question mark, find returns npos and adding 1 wraps to 0, so the whole string is
    // then read as the query.
    std::string_view q = std::string_view(url).substr(url.find('?') + 1);
    while (!q.empty()) {
        const auto amp = q.find('&');
        const auto pair = q.substr(0, amp);
        // Only the first = splits a pair, so a later one stays in the value.
        const auto eq = pair.find('=');
        out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        // The last pair has no & after it. Without this break, npos + 1 would wrap to 0, nothing
        // would be removed and the loop would never end.
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return out;
}

// Gives the first match, still encoded, or an empty string for a key that is absent. The state
// value can go straight back into a callback query because base64url characters need no encoding.
std::string pair_value(const std::string& url, std::string_view key) {
    for (const auto& [k, v] : query_pairs(url)) {
        if (k == key) return v;
    }
    return {};
}

store::AppState drive_state(store::AppState state, const fs::path& folder, const fs::path& key,
                            const FakeGoogle& google, bool configured = true) {
    // The configuration is shared through a pointer, so it is copied before the changes; otherwise
    // the caller's state would change with it.
    auto config = std::make_shared<store::StoreConfig>(*state.config);
    config->backup_dir = folder;
    config->seal_key_file = key;
    config->google_oauth_base = google.base_url();
    config->google_api_base = google.base_url();
    state.config = std::move(config);
    state.drive_oauth =
        configured
            ? std::make_shared<const store::DriveOAuthClient>(store::DriveOAuthClient{"client-1.apps", "s3cret value"})
            : nullptr;
    // Each state gets a waiting slot of its own, so a sign-in started on one server cannot be
    // finished on another built from a second call.
    state.drive_sign_in = std::make_shared<store::backup::DriveSignInSlot>();
    return state;
}

// Members are built in the order written, and each needs those above it: the state uses the shop,
// the folders and the fake, the server uses the state, and the client uses the server's port.
// Destruction runs the other way, so the server goes before what it reads.
class DriveHttp : public ::testing::Test {
  protected:
    Shop shop = fresh_shop("S1");
    TempDir folder;
    TempDir keys;
    FakeGoogle google;
    store::AppState state = drive_state(shop.state, folder.path(), keys.path() / "seal.key", google);
    TestHttpServer server{state};
    ApiClient api{server.port()};
    std::string token = api.sign_in(shop.code, "marie", "sunrise2024");

    // The clock is set through a free function and so is not tied to the fixture. A test's clock
    // refers to one of its local variables and must not be left in place once that test has ended.
    void TearDown() override { drive::set_sign_in_clock_for_tests(nullptr); }

    // Starts a sign-in and returns the consent address, or an empty string if the answer has none.
    // The status check does not stop the test, so later checks still run.
    std::string connect() {
        auto answer = api.send("POST", "/v1/stores/S1/backups/drive/connect", token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json().value("auth_url", "");
    }
    // The request carries no shop token, just as a browser sent back by Google would have none;
    // the state in the query is what ties it to the sign-in.
    Answer callback(const std::string& query) { return api.get("/v1/drive/callback?" + query); }
    // Plays the browser's part: it takes the state out of the consent address and brings it back
    // with a code, or with whatever extra holds. The default code is 4/abc, already encoded.
    std::string page_after(const std::string& auth_url, const std::string& extra = "code=4%2Fabc") {
        return callback(extra + "&state=" + pair_value(auth_url, "state")).body;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void sign_in_to_google() { ASSERT_NE(page_after(connect()).find("Google Drive connected"), std::string::npos); }
    nlohmann::ordered_json status() { return api.get("/v1/stores/S1/backups/drive", token).json(); }
    // Reads the column directly from the database, so the tests see the sealed form. No row gives
    // nullopt, which is different from an empty token.
    std::optional<std::string> stored_token() {
        auto row = shop.pool.query_opt("SELECT refresh_token FROM drive_credential");
        if (!row) return std::nullopt;
        return row->get<std::string>(0);
    }
    fs::path backup_file(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before any request asks for the file.
        std::ofstream(folder.path() / name, std::ios::binary) << bytes;
        return folder.path() / name;
    }
};

TEST_F(DriveHttp, ConnectAnswersGooglesConsentAddressWithFreshValues) {
    const std::string first = connect();
    ASSERT_TRUE(first.starts_with("https://accounts.google.com/o/oauth2/v2/auth?")) << first;
    std::vector<std::string> keys;
    for (const auto& [k, v] : query_pairs(first)) keys.push_back(k);
    // Comparing the whole list also fixes the order of the parameters and rules out extra ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "access_type",
                                              "prompt", "state", "code_challenge", "code_challenge_method"}));
    EXPECT_EQ(pair_value(first, "client_id"), "client-1.apps");
    // The redirect address names port 8787, not the test server's own port. The tests therefore
    // send the callback to the server themselves and do not follow this address.
    EXPECT_EQ(pair_value(first, "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A8787%2Fv1%2Fdrive%2Fcallback");
    EXPECT_EQ(pair_value(first, "scope"),
              "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.appdata%20https%3A%2F%2Fwww.googleapis.com%2Fauth%"
              "2Fuserinfo.email");
    EXPECT_EQ(pair_value(first, "code_challenge_method"), "S256");
    for (const auto* key : {"state", "code_challenge"}) {
        const auto v = pair_value(first, key);
        EXPECT_EQ(v.size(), 43u) << key;
        EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    const std::string second = connect();
    EXPECT_NE(pair_value(first, "state"), pair_value(second, "state"));
    EXPECT_NE(pair_value(first, "code_challenge"), pair_value(second, "code_challenge"));
    // Starting a sign-in only builds an address; nothing is asked of Google until a callback
    // brings a code.
    EXPECT_EQ(google.requests().size(), 0u);
}

TEST_F(DriveHttp, WithoutClientSettingsConnectIsRefusedAndDisconnectStillWorks) {
    // This server shares the shop's database and key path with the fixture's and lacks only the
    // client settings, which is why the same shop token works here.
    store::AppState bare = drive_state(shop.state, folder.path(), keys.path() / "seal.key", google, false);
    TestHttpServer bare_server{bare};
    ApiClient bare_api{bare_server.port()};
    auto answer = bare_api.send("POST", "/v1/stores/S1/backups/drive/connect", token);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.message(), drive::NOT_SET_UP_TEXT);
    // The refusal comes without leaving a half-started sign-in behind.
    EXPECT_FALSE(bare.drive_sign_in->pending.has_value());
    auto gone = bare_api.send("DELETE", "/v1/stores/S1/backups/drive", token);
    EXPECT_EQ(gone.status, 200);
    // configured follows the client settings and connected follows the stored credential, so they
    // are reported separately.
    EXPECT_EQ(gone.json()["configured"], false);
    EXPECT_EQ(gone.json()["connected"], false);
}

TEST_F(DriveHttp, ASignInConnectsAndStoresTheTokenSealed) {
    EXPECT_NE(callback("code=x&state=y").body.find("no sign-in was waiting"), std::string::npos);
    const std::string url = connect();
    // A refused consent keeps the waiting sign-in, and so does an answer without a code.
    const std::string refused = page_after(url, "error=access_denied&code=c");
    EXPECT_NE(refused.find("<title>Google Drive was not connected</title>"), std::string::npos);
    EXPECT_NE(refused.find("Google said: access_denied"), std::string::npos);
    EXPECT_NE(callback("state=" + pair_value(url, "state")).body.find("Google sent no authorisation code"),
              std::string::npos);
    // The same address still works after the two failed answers, which proves that neither of them
    // used up the sign-in.
    const std::string page = page_after(url);
    EXPECT_NE(page.find("Backups will be copied to owner@example.com."), std::string::npos) << page;
    // Repeating the very same answer fails, because a finished sign-in is taken out of the slot.
    EXPECT_NE(page_after(url).find("no sign-in was waiting"), std::string::npos);

    // The first request the fake ever saw is this exchange, so the refused answers before it never
    // reached Google.
    const auto exchange = google.requests().at(0);
    EXPECT_EQ(exchange.path, "/token");
    // The verifier is new for each sign-in, so only the part before it can be compared with fixed
    // text.
    EXPECT_EQ(exchange.body.substr(0, exchange.body.find("&code_verifier=")),
              "code=4%2Fabc&client_id=client-1.apps&client_secret=s3cret+value&redirect_uri=http%3A%2F%2F127.0.0.1%"
              "3A8787%2Fv1%2Fdrive%2Fcallback&grant_type=authorization_code");
    // Google checks the same relation: the hash of the verifier sent now must equal the challenge
    // that was sent in the consent address.
    EXPECT_EQ(drive::code_challenge(*exchange.form("code_verifier")), pair_value(url, "code_challenge"));

    const auto sealed = stored_token();
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->starts_with("v1:"));
    // The prefix alone would not prove sealing, so the clear token is also searched for in the
    // stored value.
    EXPECT_EQ(sealed->find(google.refresh_token()), std::string::npos);
    auto s = status();
    EXPECT_EQ(s["connected"], true);
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["account_email"], "owner@example.com");
    EXPECT_EQ(shop.audit_count("store.config_changed"), 0);
}

TEST_F(DriveHttp, TheSignInExpiresAfter600SecondsAndASecondConnectReplacesTheFirst) {
    auto at = std::chrono::steady_clock::now();
    // The clock reads the local variable by reference, so moving it forward ages the waiting
    // sign-in without any real delay.
    drive::set_sign_in_clock_for_tests([&at] { return at; });
    std::string url = connect();
    // The limit is inclusive: at exactly 600 seconds the answer is still accepted, and at 601 it
    // is too late.
    at += std::chrono::seconds(600);
    EXPECT_NE(page_after(url).find("Google Drive connected"), std::string::npos);
    url = connect();
    at += std::chrono::seconds(601);
    EXPECT_NE(page_after(url).find("that sign-in took too long"), std::string::npos);
    // The late answer also removed the expired sign-in, so the second try finds nothing waiting.
    EXPECT_NE(page_after(url).find("no sign-in was waiting"), std::string::npos);

    // The answer for a replaced sign-in is refused and leaves the one that replaced it waiting.
    const std::string first = connect();
    const std::string second = connect();
    EXPECT_NE(page_after(first).find("that answer did not come from the sign-in this machine started"),
              std::string::npos);
    EXPECT_NE(page_after(second).find("Google Drive connected"), std::string::npos);
}

// Callbacks that did not come from Google's answer to the waiting sign-in, as any page or peer may
// send them: each is refused with its page and leaves the sign-in waiting for the real answer.
TEST_F(DriveHttp, StrayCallbacksLeaveTheWaitingSignInInPlace) {
    const std::string url = connect();
    std::string guess = pair_value(url, "state");
    // The guess differs from the real state in its last character only, so a comparison of just
    // the beginning would let it through. The choice between A and B makes sure that the character
    // really changes.
    guess.back() = guess.back() == 'A' ? 'B' : 'A';
    // The last row is the right state with one character added, which a comparison limited to the
    // length of the stored value would accept.
    const std::vector<std::pair<std::string, std::string>> stray = {
        {"state=x", "Google sent no authorisation code"},
        {"code=x&state=x", "that answer did not come from the sign-in this machine started"},
        {"code=x&state=" + guess, "that answer did not come from the sign-in this machine started"},
        {"code=x&state=" + pair_value(url, "state") + "x",
         "that answer did not come from the sign-in this machine started"},
    };
    for (const auto& [query, text] : stray) {
        const Answer page = callback(query);
        // A refused callback is still an ordinary page with status 200; only its text tells the
        // outcome.
        EXPECT_EQ(page.status, 200) << query;
        EXPECT_NE(page.body.find(text), std::string::npos) << query << ": " << page.body;
        EXPECT_TRUE(state.drive_sign_in->pending.has_value()) << query;
    }
    // None of the stray codes was passed on to the token endpoint.
    EXPECT_EQ(google.requests().size(), 0u);
    EXPECT_NE(page_after(url).find("Google Drive connected"), std::string::npos);
}

// The page column is a fragment to search for, since an unreadable answer adds further detail
// after the fixed words.
struct TokenFailure {
    const char* what;
    int status;
    std::string body;
    std::string page;
};

TEST_F(DriveHttp, TokenEndpointFailuresEndTheSignInWithTheirText) {
    const std::vector<TokenFailure> cases = {
        {"refused", 400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
         "Google Drive refused: invalid_grant (400 Bad Request)"},
        {"unreadable", 200, R"({"expires_in":3599})", "Google Drive answered something this server could not read: "},
        {"not an object", 200, "[1]", "Google Drive answered something this server could not read: "},
    };
    for (const auto& c : cases) {
        // A scripted answer serves one request, after which the fake answers by itself again. Each
        // round also starts a new sign-in, so it does not depend on what the last one left
        // waiting.
        google.script("/token", c.status, c.body);
        EXPECT_NE(page_after(connect()).find(c.page), std::string::npos) << c.what;
    }
    // Here the exchange itself succeeds but brings no refresh token, which is refused because
    // later copies need one to obtain access.
    google.set_give_refresh_token(false);
    EXPECT_NE(page_after(connect()).find("Google did not return a lasting token."), std::string::npos);
    google.script_close("/token");
    const std::string closed = page_after(connect());
    // The connection is dropped without an answer. The page may say that this failed but must not
    // show the endpoint's address, which for the fake is 127.0.0.1.
    EXPECT_EQ(closed.find("127.0.0.1"), std::string::npos) << closed;
    EXPECT_FALSE(stored_token());
    EXPECT_EQ(status()["connected"], false);
}

// Sealed, an empty token is not empty: it must be refused before, as a missing one is.
TEST_F(DriveHttp, AnEmptyOrBlankRefreshTokenIsAFailedSignIn) {
    // Spaces, tabs and line ends alone count as no token, just like the empty string.
    for (const std::string token : {"", "   ", "\t\n"}) {
        SCOPED_TRACE("token \"" + token + "\"");
        google.set_refresh_token(token);
        const std::string url = connect();
        EXPECT_NE(page_after(url).find("Google did not return a lasting token."), std::string::npos);
        // The waiting sign-in is used up.
        EXPECT_NE(page_after(url).find("no sign-in was waiting"), std::string::npos);
        EXPECT_FALSE(stored_token());
        EXPECT_EQ(status()["connected"], false);
    }
    // A usable token goes through the same steps and connects, so the failures above came from the
    // blank values alone.
    google.set_refresh_token("1//a-real-one");
    EXPECT_NE(page_after(connect()).find("Backups will be copied to"), std::string::npos);
    EXPECT_EQ(status()["connected"], true);
}

TEST_F(DriveHttp, TheAccountAddressIsOptionalAndEscapedOnThePage) {
    // The address is asked for separately from the token. When that request fails, the sign-in
    // still succeeds, the page uses general words and the status holds null.
    google.script("/oauth2/v2/userinfo", 500, "oops");
    EXPECT_NE(page_after(connect()).find("Backups will be copied to your Google account."), std::string::npos);
    EXPECT_TRUE(status()["account_email"].is_null());
    EXPECT_EQ(status()["connected"], true);

    google.set_email("a<&b@example.com");
    EXPECT_NE(page_after(connect()).find("copied to a&lt;&amp;b@example.com."), std::string::npos);
    // The stored address keeps its own characters; escaping happens only when the page is built.
    EXPECT_EQ(status()["account_email"], "a<&b@example.com");
}

TEST_F(DriveHttp, ARefusedInsertShowsTheGeneralTextAndStoresNothing) {
    // The trigger fails the insert itself, so the error comes after Google has already handed over
    // its token.
    shop.pool.execute(R"(CREATE FUNCTION refuse_credential() RETURNS trigger LANGUAGE plpgsql AS
        $$BEGIN RAISE EXCEPTION 'internal detail 4711'; END$$)");
    shop.pool.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON drive_credential FOR EACH ROW EXECUTE FUNCTION refuse_credential()");
    LogCapture log("tarvenel_store::drive");
    const std::string page = page_after(connect());
    EXPECT_NE(page.find("the store server could not complete the request"), std::string::npos) << page;
    EXPECT_EQ(page.find("4711"), std::string::npos);
    EXPECT_FALSE(stored_token());
    // A completed sign-in switches the upload on, but this one failed on its insert and leaves it
    // off.
    EXPECT_EQ(status()["enabled"], false);
    // The database's own words must reach the log, because the page withholds them and nothing
    // else tells an operator the cause.
    bool logged = false;
    for (const auto& line : log.lines())
        logged = logged || (line.starts_with("ERROR") && line.find("4711") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(DriveHttp, AnotherMachinesKeyCannotOpenTheTokenUntilReconnected) {
    sign_in_to_google();
    backup_file("tarvenel-S1-20261216-010000-manual.dump", "PGDMP bytes");
    // The second server reads the same credential row but has a different key file, like a
    // database that was moved to another machine.
    store::AppState elsewhere = drive_state(shop.state, folder.path(), keys.path() / "other.key", google);
    TestHttpServer other{elsewhere};
    ApiClient other_api{other.port()};
    // The row exists, yet connected is false: it means that the token can be opened here, not
    // merely that one is stored.
    EXPECT_EQ(other_api.get("/v1/stores/S1/backups/drive", token).json()["connected"], false);
    const std::size_t before = google.requests().size();
    auto copy = other_api.send("POST", "/v1/stores/S1/backups/tarvenel-S1-20261216-010000-manual.dump/to-drive", token);
    EXPECT_EQ(copy.status, 400);
    EXPECT_EQ(copy.message(), drive::UNREADABLE_CREDENTIAL_TEXT);
    EXPECT_EQ(other_api.get("/v1/stores/S1/backups/drive", token).json()["last_error"],
              drive::UNREADABLE_CREDENTIAL_TEXT);
    // The copy fails while opening the token, before anything is sent to Google.
    EXPECT_EQ(google.requests().size(), before);
    auto on = other_api.put("/v1/stores/S1/backups/drive", {{"enabled", true}, {"keep", 5}}, token);
    EXPECT_EQ(on.message(), "connect a Google account before switching the upload on");

    // A value not in the sealed form is not taken as clear text.
    shop.pool.execute("UPDATE drive_credential SET refresh_token = $1", {google.refresh_token()});
    EXPECT_EQ(status()["connected"], false);

    auto url = other_api.send("POST", "/v1/stores/S1/backups/drive/connect", token).json().value("auth_url", "");
    // The callback has to go to the server that started the sign-in, because the waiting slot
    // belongs to its state; page_after would send it to the fixture's server.
    other_api.get("/v1/drive/callback?code=c&state=" + pair_value(url, "state"));
    EXPECT_EQ(other_api.get("/v1/stores/S1/backups/drive", token).json()["connected"], true);
}

TEST_F(DriveHttp, ABackupFileCarriesNoUsableToken) {
    FakeTools tools;
    tools.real_dump();
    // Only the tool directory differs in this copy. The key, the folder and the sign-in slot stay
    // shared, so the credential stored through the fixture's server is the one in the dumped
    // database.
    auto with_tools = state;
    auto config = std::make_shared<store::StoreConfig>(*state.config);
    config->pg_bin = tools.dir();
    with_tools.config = config;
    TestHttpServer dumping{with_tools};
    ApiClient dump_api{dumping.port()};
    sign_in_to_google();
    auto taken = dump_api.send("POST", "/v1/stores/S1/backups", token);
    ASSERT_EQ(taken.status, 201) << taken.body;
    const auto name = taken.json().value("name", "");
    const std::string bytes = read_file(folder.path() / name);
    // Guards the search below, which would pass on an empty or tiny file without proving anything.
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.find(google.refresh_token()), std::string::npos);
}

TEST_F(DriveHttp, AccessTokensAreAskedForEachTimeAndOnlyWithACredential) {
    // Without a credential the call fails before it makes any request.
    EXPECT_EQ(api_error([&] { drive::drive_access_token(state.pool, state); }).text(),
              "no Google account is connected to this shop");
    EXPECT_EQ(google.requests().size(), 0u);
    store::AppState bare = drive_state(shop.state, folder.path(), keys.path() / "seal.key", google, false);
    // With the table renamed, any query on it would fail with a database error. Getting the
    // not-set-up text instead proves that the client settings are checked first.
    shop.pool.execute("ALTER TABLE drive_credential RENAME TO drive_credential_away");
    EXPECT_EQ(api_error([&] { drive::drive_access_token(bare.pool, bare); }).text(), drive::NOT_SET_UP_TEXT);
    shop.pool.execute("ALTER TABLE drive_credential_away RENAME TO drive_credential");
    sign_in_to_google();
    const std::size_t before = google.count("POST", "/token");
    // Two calls give two different tokens, and the count below shows one request for each, so no
    // access token is kept between calls.
    EXPECT_NE(drive::drive_access_token(state.pool, state), drive::drive_access_token(state.pool, state));
    EXPECT_EQ(google.count("POST", "/token"), before + 2);
    const auto refresh = google.requests().back();
    // The helper encodes a pair, so the two characters "k=" are cut off to leave the encoded token
    // alone.
    EXPECT_EQ(refresh.body, "client_id=client-1.apps&client_secret=s3cret+value&refresh_token=" +
                                drive::form_encode({{"k", google.refresh_token()}}).substr(2) +
                                "&grant_type=refresh_token");
}

TEST_F(DriveHttp, ACopyArrivesByteForByteAndFailuresAreRecorded) {
    const std::string name = "tarvenel-S1-20261216-010000-manual.dump";
    std::string bytes;
    // The file has 3145745 bytes, 17 more than a whole number of mebibytes, so the last block is a
    // short one. The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size
    // that were swapped or repeated would not match. It also contains zero bytes and line ends.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes += static_cast<char>((i * 131) % 251);
    backup_file(name, bytes);
    // The path names store ZZ although the shop is S1, and the copy further down still succeeds:
    // the code in the path does not decide the outcome.
    const std::string target = "/v1/stores/ZZ/backups/" + name + "/to-drive";

    auto none = api.send("POST", target, token);
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.message(), "no Google account is connected to this shop");
    // The failure is recorded even though there is no credential row yet.
    EXPECT_EQ(status()["last_error"], "no Google account is connected to this shop");

    sign_in_to_google();
    // Switching the upload off concerns the nightly step; a copy asked for by hand still goes
    // through.
    api.put("/v1/stores/S1/backups/drive", {{"enabled", false}, {"keep", 3}}, token);
    auto copied = api.send("POST", target, token);
    ASSERT_EQ(copied.status, 200) << copied.body;
    EXPECT_EQ(copied.json()["last_file"], name);
    // A successful copy clears the error left by the attempt before the sign-in.
    EXPECT_TRUE(copied.json()["last_error"].is_null());
    EXPECT_FALSE(copied.json()["last_upload_at"].is_null());
    const auto files = google.files();
    ASSERT_EQ(files.size(), 1u);
    // A plain comparison keeps a failure from printing both files of three mebibytes each.
    EXPECT_TRUE(files[0].content == bytes);
    // appDataFolder is Drive's hidden folder for an application's own data, which is what the
    // drive.appdata scope gives access to.
    EXPECT_EQ(files[0].metadata, R"({"name":")" + name + R"(","parents":["appDataFolder"]})");
    const auto upload = google.requests().back();
    EXPECT_EQ(upload.query, "uploadType=multipart&fields=id");
    EXPECT_TRUE(upload.header("authorization")->starts_with("Bearer fake-access-"));
    const auto type = upload.header("content-type").value_or("");
    EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    EXPECT_EQ(type.size(), std::string("multipart/form-data; boundary=").size() + 32);
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM audit_event WHERE subject = 'drive_backup' AND detail = $1::jsonb",
                    {nlohmann::json{{"drive_upload", name}}}),
              1);

    google.script("/upload/drive/v3/files", 403,
                  R"({"error":{"code":403,"message":"The user's Drive storage quota has been exceeded."}})");
    auto refused = api.send("POST", target, token);
    EXPECT_EQ(refused.status, 500);
    auto after = status();
    EXPECT_EQ(after["last_error"],
              "Google Drive refused: The user's Drive storage quota has been exceeded. (403 Forbidden)");
    // A failed copy changes the error but not the file name, which still tells the last copy that
    // arrived.
    EXPECT_EQ(after["last_file"], name);

    google.script_close("/upload/drive/v3/files");
    EXPECT_EQ(api.send("POST", target, token).status, 500);
    // The recorded text for a dropped connection leaves out the endpoint's address, as the sign-in
    // page does.
    EXPECT_EQ(status()["last_error"].get<std::string>().find("127.0.0.1"), std::string::npos);

    EXPECT_EQ(api.send("POST", "/v1/stores/S1/backups/nothing-here.dump/to-drive", token).status, 404);
    // A name that starts with a dot is refused as a bad request, while a well-formed name without
    // a file gives 404.
    EXPECT_EQ(api.send("POST", "/v1/stores/S1/backups/.x.dump/to-drive", token).status, 400);
}

TEST_F(DriveHttp, ADatabaseFailureIsRecordedInGeneralWords) {
    const std::string name = "tarvenel-S1-20261216-010000-manual.dump";
    backup_file(name, "PGDMP");
    sign_in_to_google();
    // Renaming the table makes the credential lookup fail inside the database. The error can still
    // be recorded, so it is kept outside this table.
    shop.pool.execute("ALTER TABLE drive_credential RENAME TO drive_credential_away");
    auto copy = api.send("POST", "/v1/stores/S1/backups/" + name + "/to-drive", token);
    // The name is restored before any check, so that status can read the credential again.
    shop.pool.execute("ALTER TABLE drive_credential_away RENAME TO drive_credential");
    EXPECT_EQ(copy.status, 500);
    EXPECT_EQ(status()["last_error"], "the store server could not complete the request");
}

TEST_F(DriveHttp, TheListingReadsOnePageOfDrivesAnswer) {
    sign_in_to_google();
    const std::string files = "/v1/stores/S1/backups/drive/files";
    google.script("/drive/v3/files", 200, "{}");
    EXPECT_EQ(api.get(files, token).json(), nlohmann::ordered_json::array());
    // The entry lacks both size and createdTime, but only the time is required: the entries
    // further down without a size are read normally.
    google.script("/drive/v3/files", 200, R"({"files":[{"id":"a","name":"n"}]})");
    auto broken = api.get(files, token);
    EXPECT_EQ(broken.status, 500);
    EXPECT_TRUE(broken.message().starts_with("Google Drive answered something this server could not read: "))
        << broken.body;
    // The second file comes as an array and is read by position: id, name, size, createdTime. Its
    // null size becomes 0, and the first file's half second is written out as .500.
    google.script("/drive/v3/files", 200,
                  R"({"files":[{"id":"a","name":"n","size":"+7","createdTime":"2026-12-01T10:00:00.5Z"},)"
                  R"(["b","m",null,"2026-12-01T09:00:00Z"]]})");
    auto two = api.get(files, token).json();
    EXPECT_EQ(two.dump(), R"([{"id":"a","name":"n","size_bytes":7,"created_at":"2026-12-01T10:00:00.500Z"},)"
                          R"({"id":"b","name":"m","size_bytes":0,"created_at":"2026-12-01T09:00:00Z"}])");
    // The digits the value has, in threes: none, milli-, micro- or nanoseconds.
    const struct {
        const char* given;
        // Five digits are filled up to six and seven up to nine. The last row is moved to UTC, so
        // 04:00 at +04:00 becomes midnight, and its zero fraction disappears.
        const char* answered;
    } times[] = {{"2024-12-31T00:00:00.000000001Z", "2024-12-31T00:00:00.000000001Z"},
                 {"2024-12-31T00:00:00.12345Z", "2024-12-31T00:00:00.123450Z"},
                 {"2024-12-31T00:00:00.1234567Z", "2024-12-31T00:00:00.123456700Z"},
                 {"2024-12-31T04:00:00.000+04:00", "2024-12-31T00:00:00Z"}};
    for (const auto& t : times) {
        google.script("/drive/v3/files", 200,
                      std::string(R"({"files":[{"id":"a","name":"n","createdTime":")") + t.given + R"("}]})");
        EXPECT_EQ(api.get(files, token).json()[0]["created_at"], t.answered) << t.given;
    }

    for (int i = 0; i < 150; ++i)
        google.add_file(fmt::format("f{:03}", i), fmt::format("2026-11-{:02}T{:02}:00:00Z", 1 + i / 24, i % 24));
    auto page = api.get(files, token).json();
    // Of the 150 files only the newest 100 come back, because no second page is requested.
    ASSERT_EQ(page.size(), 100u);
    EXPECT_EQ(page[0]["name"], "f149");
    const auto listing = google.requests().back();
    EXPECT_EQ(
        listing.query,
        "spaces=appDataFolder&fields=files%28id%2Cname%2Csize%2CcreatedTime%29&orderBy=createdTime+desc&pageSize=100");
    // The unreadable answer above left no trace here: listing failures are reported to the caller
    // and not recorded as copy failures are.
    EXPECT_EQ(status()["last_error"], nullptr);
}

TEST_F(DriveHttp, TheNightlyStepCopiesThenRemovesTheOldestBeyondKeep) {
    const std::string name = "tarvenel-S1-20261216-220000-nightly.dump";
    backup_file(name, "PGDMP nightly");
    LogCapture log("tarvenel_store::drive");

    // Switched on but nothing connected: silent, and nothing asked of Google.
    shop.pool.execute("UPDATE drive_backup SET enabled = TRUE");
    drive::nightly_drive_copy(state, name);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(google.requests().empty());

    sign_in_to_google();
    api.put("/v1/stores/S1/backups/drive", {{"enabled", true}, {"keep", 3}}, token);
    for (int i = 1; i <= 4; ++i) google.add_file(fmt::format("old-{}", i), fmt::format("2026-12-0{}T00:00:00Z", i));

    // A failed upload removes nothing.
    google.script("/upload/drive/v3/files", 500, "down");
    drive::nightly_drive_copy(state, name);
    EXPECT_TRUE(log.contains(
        "WARN nightly backup not copied to Drive: Google Drive refused: down (500 Internal Server Error)"));
    EXPECT_EQ(google.files().size(), 4u);
    // Old copies are removed only after the new one has arrived, so a failing upload never reduces
    // what Drive holds.
    EXPECT_EQ(google.count("DELETE", "/drive/v3/files/"), 0u);
    log.clear();

    // Five files after the upload, keep 3: old-2 is tried first and refused, old-1 still goes.
    const auto old2 = google.files()[1].id;
    google.script("/drive/v3/files/" + old2, 403, R"({"error":{"message":"no"}})");
    drive::nightly_drive_copy(state, name);
    std::vector<std::string> left;
    for (const auto& f : google.files()) left.push_back(f.name);
    // Newest first, the nightly file, old-4 and old-3 are the three to keep. Of the two beyond
    // them, old-2 survives only because its removal was refused.
    EXPECT_EQ(left, (std::vector<std::string>{"old-2", "old-3", "old-4", name}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARN could not remove old Drive backup old-2: Google Drive refused: no (403 Forbidden)"}));
    // A refused removal is only a warning; the copy itself still counts as done.
    EXPECT_EQ(status()["last_file"], name);

    // Without client settings: the not-set-up text, logged and recorded.
    store::AppState bare = drive_state(shop.state, folder.path(), keys.path() / "seal.key", google, false);
    log.clear();
    const std::size_t deletes = google.count("DELETE", "/drive/v3/files/");
    drive::nightly_drive_copy(bare, name);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{fmt::format("WARN nightly backup not copied to Drive: {}", drive::NOT_SET_UP_TEXT)}));
    EXPECT_EQ(status()["last_error"], drive::NOT_SET_UP_TEXT);
    EXPECT_EQ(google.count("DELETE", "/drive/v3/files/"), deletes);
}

TEST_F(DriveHttp, APolicyChangeIsAuditedInTheActingUsersTenant) {
    const Uuid other = shop.add_tenant();
    const Uuid user = shop.add_user({.login = "guest", .name = "Guest", .tenant = other});
    // The call receives only the user, so the tenant of the audit row has to come from that user's
    // own record.
    drive::record_drive_audit(state.pool, user, {{"keep", 4}});
    EXPECT_EQ(
        count(shop.pool, "SELECT count(*) FROM audit_event WHERE tenant_id = $1 AND subject = 'drive_backup'", {other}),
        1);
    // The store code in the path matches no shop here, and the policy is saved all the same, with
    // its audit row in the tenant of the signed-in user.
    auto saved = api.put("/v1/stores/NONE/backups/drive", {{"enabled", false}, {"keep", 10}}, token);
    EXPECT_EQ(saved.json()["keep"], 10);
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM audit_event WHERE tenant_id = $1 AND subject = 'drive_backup'",
                    {shop.tenant_id}),
              1);
    // No account is connected, yet the message is about the number, so the range is checked first.
    // The values lie just outside both ends, plus a negative one.
    for (const int keep : {0, 366, -1}) {
        EXPECT_EQ(api.put("/v1/stores/S1/backups/drive", {{"enabled", true}, {"keep", keep}}, token).message(),
                  "keep between 1 and 365 copies in Drive");
    }
    // 365 is the highest number allowed, so this request passes the range check and fails on the
    // missing account instead.
    EXPECT_EQ(api.put("/v1/stores/S1/backups/drive", {{"enabled", true}, {"keep", 365}}, token).message(),
              "connect a Google account before switching the upload on");
}

TEST_F(DriveHttp, ACallbackFromAnotherAddressLeavesTheSignInWaiting) {
    // The shop's network is a namespace of the test's own with one address that is not loopback:
    // the store listens there and a client comes from there, never on the machine's network.
    TARVENEL_NEED_NETNS();
    netns::Namespace shop_network;
    try {
        // A kernel may lack the dummy device type; a veth pair then provides an interface that can
        // hold the address equally well.
        shop_network.ip({"link", "add", "d0", "type", "dummy"});
    } catch (const std::runtime_error&) {
        shop_network.ip({"link", "add", "d0", "type", "veth", "peer", "name", "d1"});
    }
    shop_network.ip({"addr", "add", "10.77.0.1/24", "dev", "d0"});
    shop_network.ip({"link", "set", "d0", "up"});
    const std::string address = "10.77.0.1";
    auto& runtime = store::Runtime::shared();
    store::http::ListenerPtr listener;
    {
        netns::Entered inside(shop_network);
        // A socket stays in the network namespace where it was created. Binding inside the scope
        // is enough, and the listener keeps serving there after the thread has returned to its own
        // network.
        listener = store::http::bind_listener(runtime, address, 0);
    }
    const auto port = store::http::local_port(*listener);
    // Both servers use the fixture's state and therefore the same waiting slot, so the sign-in
    // started over loopback is visible to this one.
    auto serving = store::http::serve_store(runtime, std::move(listener), store::api::build_api_router(state));
    LogCapture log("tarvenel_store::drive");
    const std::string url = connect();
    HttpClient from_lan(port, address);
    {
        netns::Entered inside(shop_network);
        // The client's socket must be created inside the namespace as well; the request below then
        // travels over this open connection.
        from_lan.connect();
    }
    // The state is the right one and a code is present, so only the sender's address can be the
    // reason for the refusal.
    const auto answer = from_lan.get("/v1/drive/callback?code=c&state=" + pair_value(url, "state"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("this address answers only on the store server's own machine"), std::string::npos)
        << answer.body;
    EXPECT_TRUE(state.drive_sign_in->pending.has_value());
    EXPECT_TRUE(log.contains("WARN Google sign-in answer refused from " + address));
    serving->stop(std::chrono::milliseconds(1000));
    // The same consent address completes once the answer comes over loopback, so the refused one
    // did not use it up.
    EXPECT_NE(page_after(url).find("Google Drive connected"), std::string::npos);
}

}  // namespace
}  // namespace tarvenel::test
