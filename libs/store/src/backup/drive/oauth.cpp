// The Google sign-in (authorisation code with PKCE, back to this server on 127.0.0.1) and the
// access tokens made from the refresh token it stores.

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <mutex>

#include "backup/drive.hpp"
#include "backup/drive/credential.hpp"
#include "backup/drive/drive.hpp"
#include "backup/drive/google.hpp"
#include "core/seal.hpp"
#include "db/db.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::backup::drive {

namespace {

using steady = std::chrono::steady_clock;

// An empty text counts as blank too, because the search then finds nothing.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Hands out a reference to one static clock, which begin_drive_sign_in and complete_sign_in both
// read, so a start and its age come from the same source. set_sign_in_clock_for_tests assigns
// through this reference without a lock.
std::function<steady::time_point()>& sign_in_clock() {
    static std::function<steady::time_point()> clock = [] { return steady::now(); };
    return clock;
}

// The answer to the code exchange. refresh_token is optional here so that its absence reaches the
// NO_LASTING_TOKEN message instead of failing as an unreadable answer.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
};

// Google's tokens are as long as Google makes them.
constexpr auto json_record(const Tokens*) {
    return json::record("Tokens", json::required("access_token", &Tokens::access_token).unbounded(),
                        json::optional("refresh_token", &Tokens::refresh_token).unbounded())
        .object_only();
}

struct Who {
    std::optional<std::string> email;
};

constexpr auto json_record(const Who*) {
    return json::record("Who", json::optional("email", &Who::email)).object_only();
}

struct Refreshed {
    std::string access_token;
};

constexpr auto json_record(const Refreshed*) {
    return json::record("Refreshed", json::required("access_token", &Refreshed::access_token).unbounded())
        .object_only();
}

constexpr std::string_view FORM_TYPE = "application/x-www-form-urlencoded";
constexpr std::string_view CONNECTED_TITLE = "Google Drive connected";
constexpr std::string_view FAILED_TITLE = "Google Drive was not connected";
constexpr std::string_view NO_LASTING_TOKEN =
    "Google did not return a lasting token. Remove Tarvenel from your Google account's connected apps and connect "
    "again.";

// The row's key is the constant TRUE, so connecting again hits the conflict and overwrites the
// earlier token instead of adding a second row.
constexpr std::string_view STORE_CREDENTIAL = R"(
INSERT INTO drive_credential (singleton, refresh_token, set_at) VALUES (TRUE, $1, now())
ON CONFLICT (singleton) DO UPDATE SET refresh_token = EXCLUDED.refresh_token, set_at = now())";

constexpr std::string_view MARK_CONNECTED =
    "UPDATE drive_backup SET enabled = TRUE, account_email = $1, last_error = NULL, updated_at = now()";

// OAuth wants the same redirect address in the consent request and in the code exchange. The
// pending sign-in therefore keeps the text built here, and complete_sign_in sends that copy.
std::string redirect_uri(const AppState& state) {
    return fmt::format("http://127.0.0.1:{}/v1/drive/callback", state.port);
}

// Serves both the code exchange and the token refresh. The body must already be form-encoded, as
// the content type promises.
https::Request token_request(const AppState& state, std::string body) {
    https::Request request;
    request.method = "POST";
    request.url = state.config->google_oauth_base + "/token";
    request.headers = {{"Content-Type", std::string(FORM_TYPE)}};
    request.body = std::move(body);
    return request;
}

// Steps that end the sign-in with the failure page carry their page text here.
struct SignInFailure {
    std::string message;
};

// The e-mail address of the account, or none: the sign-in does not depend on it.
std::optional<std::string> account_email(db::Database& db, const AppState& state, const std::string& access_token) {
    https::Request request;
    request.method = "GET";
    request.url = state.config->google_api_base + "/oauth2/v2/userinfo";
    request.headers = {{"Authorization", "Bearer " + access_token}};
    // A refusal, a missing answer and unreadable JSON all end as "no address". An empty address is
    // treated the same way, so the column gets NULL and the page says "your Google account".
    try {
        auto who = read_google<Who>(google_exchange(db, request));
        if (who.email && who.email->empty()) return std::nullopt;
        return who.email;
    } catch (const ApiError&) {
        return std::nullopt;
    }
}

// Checks the callback, takes the waiting sign-in out of its slot, trades the code for tokens,
// seals the refresh token and stores it, then returns the success page. Failures leave as ApiError
// or SignInFailure, which finish_drive_sign_in turns into the failure page.
std::string complete_sign_in(db::Database& db, const AppState& state, const DriveCallbackQuery& query) {
    if (query.error) throw ApiError::bad_request("Google said: " + *query.error);
    if (!query.code || !query.state) throw ApiError::bad_request("Google sent no authorisation code");

    // Only the answer to the waiting sign-in takes it out of the slot: any page or peer can send
    // a callback, and one with a made-up state must not spoil the sign-in the owner is finishing.
    std::optional<PendingDriveSignIn> pending;
    // Kept apart from `pending` so that, once the lock is released, "nothing was waiting" and "the
    // state did not match" can give different messages.
    bool waiting = false;
    {
        // The comparison and the removal happen under one lock, so two callbacks with the same
        // state cannot both take the sign-in. The lock ends before the requests to Google, which
        // may be slow.
        std::lock_guard lock(state.drive_sign_in->mutex);
        auto& slot = state.drive_sign_in->pending;
        waiting = slot.has_value();
        // Constant time, so that the answer's timing tells nothing about how much of a guess was right.
        if (waiting && query.state->size() == slot->state.size() &&
            CRYPTO_memcmp(query.state->data(), slot->state.data(), slot->state.size()) == 0) {
            // Emptying the slot makes a sign-in usable once: if a later step fails, the owner has
            // to start again from a new address.
            pending = std::exchange(slot, std::nullopt);
        }
    }
    if (!waiting) throw ApiError::bad_request("no sign-in was waiting \u2014 start again from the Backup screen");
    if (!pending) throw ApiError::bad_request("that answer did not come from the sign-in this machine started");
    // A start later than the clock's reading counts as age zero. An age of exactly
    // SIGN_IN_LIMIT_SECONDS still passes.
    const auto age = std::max(sign_in_clock()() - pending->started, steady::duration::zero());
    if (age > std::chrono::seconds(SIGN_IN_LIMIT_SECONDS)) {
        throw ApiError::bad_request("that sign-in took too long \u2014 start again from the Backup screen");
    }
    if (!state.drive_oauth) throw drive_not_configured();
    const DriveOAuthClient& client = *state.drive_oauth;

    // The verifier proves that this server began the sign-in: Google hashes it and compares the
    // result with the challenge sent in the consent address.
    auto tokens = read_google<Tokens>(
        google_exchange(db, token_request(state, form_encode({{"code", *query.code},
                                                              {"client_id", client.client_id},
                                                              {"client_secret", client.client_secret},
                                                              {"redirect_uri", pending->redirect_uri},
                                                              {"grant_type", "authorization_code"},
                                                              {"code_verifier", pending->verifier}}))));
    // An empty or blank token is no lasting sign-in: sealed, it would look like one.
    if (!tokens.refresh_token || is_blank(*tokens.refresh_token))
        throw ApiError::bad_request(std::string(NO_LASTING_TOKEN));

    // Asked before the transaction opens, so that no transaction stays open while Google answers.
    const auto email = account_email(db, state, tokens.access_token);

    std::string sealed;
    try {
        sealed = seal_refresh_token(state, *tokens.refresh_token);
    } catch (const ApiError& e) {
        log::logger(LOG_TARGET)->error("the Google sign-in could not be sealed: {}", e.text());
        throw SignInFailure{std::string(NOT_KEPT_SAFE_TEXT)};
    }
    try {
        // One transaction for both statements, so that the upload is never marked as enabled for a
        // token that was not stored.
        auto tx = db.begin();
        tx.execute(STORE_CREDENTIAL, {sealed});
        tx.execute(MARK_CONNECTED, {email});
        tx.commit();
    } catch (const db::DbError& e) {
        // The database's own words stay in the log: the page is shown to whoever holds the browser.
        log::logger(LOG_TARGET)->error("the Google sign-in could not be stored: database error: {}", e.what());
        throw SignInFailure{std::string(DATABASE_FAILURE_MESSAGE)};
    }
    // Only the address needs escaping: callback_page puts the message into the page as it stands,
    // and the rest of the sentence is fixed text.
    const std::string name = email ? html_escape(*email) : std::string("your Google account");
    return callback_page(CONNECTED_TITLE,
                         "Backups will be copied to " + name + ". You can close this window and go back to Tarvenel.");
}

}  // namespace

// An empty function puts the real steady clock back.
void set_sign_in_clock_for_tests(std::function<steady::time_point()> clock) {
    sign_in_clock() = clock ? std::move(clock) : [] { return steady::now(); };
}

std::optional<std::string> sealed_refresh_token(db::Database& db) {
    auto row = db.query_opt("SELECT refresh_token FROM drive_credential LIMIT 1");
    if (!row) return std::nullopt;
    return row->get<std::string>(0);
}

std::optional<std::string> unseal_refresh_token(const AppState& state, std::string_view sealed) {
    return unseal(*state.config, CREDENTIAL_AAD, sealed);
}

// Must use the same CREDENTIAL_AAD as unseal_refresh_token. Changing it in one place, or in both
// once tokens are stored, leaves the stored credential impossible to open.
std::string seal_refresh_token(const AppState& state, std::string_view token) {
    return seal(*state.config, CREDENTIAL_AAD, token);
}

// Returns the consent address and leaves the matching secrets in the shared slot for the callback.
// The verifier stays on this server; the address carries only its challenge.
DriveAuthUrl begin_drive_sign_in(const AppState& state) {
    if (!state.drive_oauth) throw drive_not_configured();
    PendingDriveSignIn pending{random_base64url(), random_base64url(), redirect_uri(state), sign_in_clock()()};
    const std::string challenge = code_challenge(pending.verifier);
    // access_type=offline asks for a refresh token, and prompt=consent makes Google issue one even
    // to an account that agreed before. The text has to be complete before `pending` is moved into
    // the slot, since its strings are read here.
    const std::string url = fmt::format(
        "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&access_type=offline&prompt=consent&state={}"
        "&code_challenge={}&code_challenge_method=S256",
        AUTH_ENDPOINT, percent_encode(state.drive_oauth->client_id), percent_encode(pending.redirect_uri),
        percent_encode(DRIVE_SCOPES), percent_encode(pending.state), percent_encode(challenge));
    {
        std::lock_guard lock(state.drive_sign_in->mutex);
        // Replaces a sign-in that was still waiting, so only the address handed out last can be
        // completed.
        state.drive_sign_in->pending = std::move(pending);
    }
    return {url};
}

std::string foreign_peer_page(std::string_view peer) {
    log::logger(LOG_TARGET)->warn("Google sign-in answer refused from {}", peer.empty() ? "an unknown address" : peer);
    return callback_page(FAILED_TITLE, html_escape(NOT_LOCAL_TEXT));
}

// SignInFailure is no ApiError and needs its own handler. Both texts are escaped here, so the code
// that throws them passes plain text.
std::string finish_drive_sign_in(db::Database& db, const AppState& state, const DriveCallbackQuery& query) {
    try {
        return complete_sign_in(db, state, query);
    } catch (const SignInFailure& failure) {
        return callback_page(FAILED_TITLE, html_escape(failure.message));
    } catch (const ApiError& e) {
        return callback_page(FAILED_TITLE, html_escape(e.text()));
    }
}

// Reads the sealed refresh token, opens it and trades it at Google for an access token. Nothing is
// cached: each call makes its own request, so a caller with several Drive requests should reuse
// the result, as remove_surplus does.
std::string drive_access_token(db::Database& db, const AppState& state) {
    if (!state.drive_oauth) throw drive_not_configured();
    std::optional<std::string> sealed;
    // A database failure is rethrown through database_error, so that this read fails with the
    // store's own error type.
    try {
        sealed = sealed_refresh_token(db);
    } catch (const db::DbError& e) {
        throw database_error(e.sqlstate(), e.what());
    }
    if (!sealed) throw ApiError::bad_request("no Google account is connected to this shop");
    // None here means that a credential is stored but cannot be opened on this machine, which gets
    // a different message from having no account connected.
    const auto token = unseal_refresh_token(state, *sealed);
    if (!token) {
        log::logger(LOG_TARGET)->warn("{}", UNREADABLE_CREDENTIAL_TEXT);
        throw ApiError::bad_request(std::string(UNREADABLE_CREDENTIAL_TEXT));
    }
    const DriveOAuthClient& client = *state.drive_oauth;
    auto refreshed = read_google<Refreshed>(
        google_exchange(db, token_request(state, form_encode({{"client_id", client.client_id},
                                                              {"client_secret", client.client_secret},
                                                              {"refresh_token", *token},
                                                              {"grant_type", "refresh_token"}}))));
    return refreshed.access_token;
}

}  // namespace tarvenel::store::backup::drive
