/*
 * Carries requests to Google and turns the answers into either a body or an ApiError, with the
 * text helpers the sign-in and the copies need around them. A request goes through google_perform,
 * which gives the database connection back before the network wait; google_answer then sorts out
 * how far the exchange got, and google_error_message judges the HTTP status. google_exchange joins
 * these steps, while a caller that must look at something between them calls the two halves
 * itself. The encoders, the random text and the loopback test keep no state between calls.
 */
#include "backup/drive/google.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarvenel::store::backup::drive {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

bool is_alnum(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); }

// Writes one byte as a percent sign and two uppercase hex digits, so 0xE9 becomes %E9. The
// unsigned type matters: a negative char would index outside HEX.
void append_escape(std::string& out, unsigned char b) {
    out += '%';
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
}

// Form encoding, which differs from percent_encode in three characters: a space becomes "+", "*"
// stays, and "~" is escaped. "a b&c" becomes "a+b%26c".
std::string form_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (is_alnum(b) || b == '*' || b == '-' || b == '.' || b == '_') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            append_escape(out, b);
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps over the text just inserted. Without this, replacing "&" with "&amp;" would find
        // its own ampersand again and never end.
        at += to.size();
    }
}

// The standard phrase for a status number, used in error texts; a number not in the table gets a
// fixed placeholder instead of failing.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

// The first `limit` code points of a text; bytes that start no code point ride along with the one
// before them, so a cut never splits a character.
std::string_view first_code_points(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so every other byte counts as a start.
        // With limit 2, "é€x" is cut at byte 5, where the third character begins.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == limit) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

// Null when the key is absent. The pointer leads into `object` and is valid only while that
// document lives.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Finds the readable reason in an error body. Google's APIs send an `error` object with a
// `message`, while its OAuth endpoint sends `error` as a string, so both shapes are tried before a
// top-level `error_description`. None when nothing fits.
std::optional<std::string> message_of(std::string_view body) {
    // The false turns parse exceptions off: a body that is not JSON, such as a proxy's HTML page,
    // comes back discarded and the caller falls back to the raw text.
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    if (const auto* error = member(doc, "error")) {
        if (error->is_object()) {
            if (const auto* message = member(*error, "message")) {
                if (message->is_string()) return message->get<std::string>();
            } else if (const auto* description = member(*error, "error_description");
                       description && description->is_string()) {
                return description->get<std::string>();
            }
        } else if (error->is_string()) {
            return error->get<std::string>();
        }
    }
    if (const auto* description = member(doc, "error_description"); description && description->is_string()) {
        return description->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

// Leaves only the unreserved URI characters as they are and escapes every other byte, so a space
// becomes %20 and a multibyte character one escape per byte.
std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (is_alnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            append_escape(out, b);
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_component(key);
        out += '=';
        out += form_component(value);
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out(text);
    // The ampersand goes first; done later, it would escape the entities the other steps insert,
    // turning "&lt;" into "&amp;lt;".
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    replace_all(out, "\"", "&quot;");
    return out;
}

// Puts both texts into the page unchanged, the title twice. Text from outside has to pass through
// html_escape before it comes here.
std::string callback_page(std::string_view title, std::string_view message) {
    return fmt::format(
        "<!doctype html><meta charset=utf-8><title>{0}</title>"
        "<body style=\"font:16px/1.5 system-ui,sans-serif;margin:12vh auto;max-width:34rem;padding:0 1.5rem\">"
        "<h1 style=\"font-size:1.4rem\">{0}</h1><p>{1}</p>",
        title, message);
}

// Base64 with "-" and "_" and no "=" padding, so the result can stand in a URL without further
// escaping.
std::string base64url(std::span<const unsigned char> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact unpadded length: 32 bytes need 43 characters, 2 need 3 and 1 needs 2.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes are left over. The missing low bits count as zero, and one byte gives two
    // characters, two bytes give three.
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        if (rest == 2) out += ALPHABET[(v >> 6) & 63];
    }
    return out;
}

// 32 random bytes give 43 characters, the shortest code verifier PKCE permits. It throws rather
// than return predictable text when the random source fails.
std::string random_base64url() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw ApiError::tooling("the random source gave no bytes");
    }
    return base64url(bytes);
}

// PKCE's S256 challenge: the digest of the verifier's characters as sent, not of the bytes they
// encode.
std::string code_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw ApiError::tooling("the SHA-256 digest could not be computed");
    }
    return base64url(std::span<const unsigned char>(digest, size));
}

std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

https::Response google_perform(db::Database& db, const https::Request& request) {
    https::Client client(https::Timing{.total = GOOGLE_TIMEOUT});
    // Falls back to a default client when the one with the time limit cannot be used.
    if (!client.usable()) client = https::Client{};
    // Must come before perform, or a slow answer from Google would keep a pooled database
    // connection occupied for the whole wait.
    db.release();
    return client.perform(request);
}

// Returns the body for a 2xx status and throws for every other, redirects included. A 400 with
// {"error":"invalid_grant"} gives the prefix followed by "invalid_grant (400 Bad Request)".
std::string google_error_message(int status, std::string_view body) {
    if (status >= 200 && status <= 299) return std::string(body);
    // A body without a recognised message is quoted itself, cut to 300 characters so that a long
    // page does not fill the error text.
    const std::string message = message_of(body).value_or(std::string(first_code_points(body, 300)));
    throw ApiError::tooling(fmt::format("{}{} ({})", REFUSED_PREFIX, message, status_text(status)));
}

std::string google_exchange(db::Database& db, const https::Request& request) {
    return google_answer(google_perform(db, request));
}

// Only an exchange that got a status reaches the status check; the two earlier stages have none
// and throw with the client's own text.
std::string google_answer(const https::Response& answer) {
    switch (answer.stage) {
        case https::Response::Stage::not_built:
            throw ApiError::tooling(answer.error);
        case https::Response::Stage::not_sent:
            throw ApiError::tooling(answer.code_text);
        case https::Response::Stage::body_failed:
            // The status arrived: the answer is judged on it, with whatever body could be read.
            return google_error_message(answer.status, {});
        case https::Response::Stage::complete:
            break;
    }
    return google_error_message(answer.status, answer.body);
}

ApiError drive_not_configured() { return ApiError::bad_request(std::string(NOT_SET_UP_TEXT)); }

// True for an address of this machine in any of three forms. Text that is not a bare IP address,
// such as one with a port, gives false.
bool is_loopback_peer(std::string_view address) {
    const std::string text(address);
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

}  // namespace tarvenel::store::backup::drive
