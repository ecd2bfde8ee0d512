#pragma once
// Talking to Google: the texts every exchange shares, the encoders of the sign-in, one HTTP client
// per request, and the judgement of Google's answers.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/https/client.hpp"

namespace tarvenel::store::backup::drive {

inline constexpr std::string_view LOG_TARGET = "tarvenel_store::drive";

// Google's consent page and the two scopes: fixed, whatever the endpoint overrides say, so that
// the owner always signs in at Google itself.
inline constexpr std::string_view AUTH_ENDPOINT = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view DRIVE_SCOPES =
    "https://www.googleapis.com/auth/drive.appdata https://www.googleapis.com/auth/userinfo.email";

inline constexpr std::string_view REFUSED_PREFIX = "Google Drive refused: ";
inline constexpr std::string_view UNREADABLE_PREFIX = "Google Drive answered something this server could not read: ";
inline constexpr std::string_view NOT_SET_UP_TEXT =
    "Google Drive backup is not set up in this build \u2014 no OAuth credentials were supplied to the store server.";

inline constexpr auto GOOGLE_TIMEOUT = std::chrono::seconds(300);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), UTF-8 bytes one by one.
std::string percent_encode(std::string_view text);
// application/x-www-form-urlencoded: space as "+", A-Z a-z 0-9 * - . _ kept, all else %XX.
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);
// & < > " replaced, in that order; the apostrophe stays.
std::string html_escape(std::string_view text);
// The page the browser shows after the sign-in; the caller escapes the message.
std::string callback_page(std::string_view title, std::string_view message);

// Unpadded base64url.
std::string base64url(std::span<const unsigned char> bytes);
// 32 bytes from OpenSSL's random source, in unpadded base64url (43 characters).
std::string random_base64url();
// The PKCE S256 challenge of a verifier.
std::string code_challenge(std::string_view verifier);

// "404 Not Found"; "<number> <unknown status code>" without a standard reason phrase.
std::string status_text(int status);

// One request to Google through a fresh client: 300 s for the whole exchange, or curl's defaults
// when that cannot be had. Google may take its time: `db` gives its connection back first.
https::Response google_perform(db::Database& db, const https::Request& request);

// The body of an answer from 200 to 299; any other status throws tooling "Google Drive refused: "
// + Google's message + " (" + status text + ")".
std::string google_error_message(int status, std::string_view body);

// An answer judged: no answer throws tooling with curl's text for the failure, which names no
// address; otherwise the answer goes through google_error_message.
std::string google_answer(const https::Response& answer);

// One request through google_perform. No answer throws tooling with curl's text for the failure,
// which names no address; otherwise the answer goes through google_error_message.
std::string google_exchange(db::Database& db, const https::Request& request);

ApiError drive_not_configured();

// Reads Google's answer as T, or throws tooling "Google Drive answered something ...".
template <class T>
T read_google(std::string_view body) {
    try {
        return read_json<T>(body);
    } catch (const json::ReadError& e) {
        throw ApiError::tooling(std::string(UNREADABLE_PREFIX) + e.cause);
    }
}

// A sender on this machine: 127.0.0.0/8 (also as an IPv4-mapped IPv6 address) or ::1.
bool is_loopback_peer(std::string_view address);

}  // namespace tarvenel::store::backup::drive
