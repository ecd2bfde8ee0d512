// The encoders of the Google sign-in, the judgement of Google's answers, and the peer check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/drive/drive.hpp"
#include "backup/drive/google.hpp"
#include "tarvenel/store/config.hpp"

namespace tarvenel::store::backup::drive {
namespace {

// Every input carries two expected results because the two encoders differ on three points:
// percent_encode turns a space into %20, escapes * and keeps ~, while form_encode turns a space
// into +, keeps * and escapes ~.
struct EncodeCase {
    std::string in;
    std::string percent;
    std::string form;
};

TEST(DriveEncoding, PercentAndFormEncodingKeepTheirOwnUnreservedSets) {
    const std::vector<EncodeCase> cases = {
        {"AZaz09-._~", "AZaz09-._~", "AZaz09-._%7E"},
        {"a b", "a%20b", "a+b"},
        {"http://127.0.0.1:8787/v1", "http%3A%2F%2F127.0.0.1%3A8787%2Fv1", "http%3A%2F%2F127.0.0.1%3A8787%2Fv1"},
        {"*+&=", "%2A%2B%26%3D", "*%2B%26%3D"},
        {"\xC3\xA9", "%C3%A9", "%C3%A9"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(c.in), c.percent) << c.in;
        // form_encode takes key and value pairs, so the input travels as the value of a plain key
        // k and the expected text gains the prefix "k=".
        EXPECT_EQ(form_encode({{"k", c.in}}), "k=" + c.form) << c.in;
    }
    // Keys are encoded like values, and the pairs keep the order in which they were given.
    EXPECT_EQ(form_encode({{"a b", "1"}, {"c", "x/y"}}), "a+b=1&c=x%2Fy");
}

TEST(DriveEncoding, HtmlEscapeReplacesFourCharactersAmpersandFirst) {
    // The row "&lt;" shows that existing entities are escaped again. The order matters: with the
    // ampersand replaced last, a plain < would first become &lt; and then &amp;lt;. A single quote
    // stays as it is, so escaped text does not fit inside a single-quoted attribute.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"&lt;", "&amp;lt;"},
        {"it's", "it's"},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(html_escape(in), out) << in;
}

TEST(DriveEncoding, CallbackPageIsTheFixedDocument) {
    // The message appears exactly as passed in, with "m&amp;" not escaped a second time, so a
    // caller has to escape its text before building the page.
    EXPECT_EQ(callback_page("T", "m&amp;"),
              "<!doctype html><meta charset=utf-8><title>T</title>"
              "<body style=\"font:16px/1.5 system-ui,sans-serif;margin:12vh auto;max-width:34rem;padding:0 1.5rem\">"
              "<h1 style=\"font-size:1.4rem\">T</h1><p>m&amp;</p>");
}

TEST(DriveEncoding, ChallengeOfTheRfc7636Example) {
    // The S256 challenge is the SHA-256 of the verifier's characters in base64url without padding,
    // so the 32 hash bytes become 43 characters with no = at the end.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DriveEncoding, RandomValuesAre43Base64urlCharactersAndDiffer) {
    const auto a = random_base64url();
    const auto b = random_base64url();
    EXPECT_NE(a, b);
    for (const auto& v : {a, b}) {
        // 43 is the unpadded base64url length of 32 bytes: 256 bits at 6 bits a character, rounded
        // up.
        ASSERT_EQ(v.size(), 43u);
        EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    // Two scope addresses of 45 and 46 characters with one space between them make 92.
    EXPECT_EQ(DRIVE_SCOPES.size(), 92u);
}

// The text column holds whatever judged returns for the row, which for a passing status is
// "passed:" followed by the body.
struct RefusalCase {
    const char* what;
    int status;
    std::string body;
    std::string text;  // empty: the body passes
};

// Folds both outcomes into one string so that a single table can cover them: a returned body gets
// the prefix "passed:", a thrown ApiError gives its text. The kind is checked here, once for each
// refusal.
std::string judged(int status, const std::string& body) {
    try {
        return "passed:" + google_error_message(status, body);
    } catch (const ApiError& e) {
        EXPECT_EQ(e.kind(), ApiError::Kind::tooling);
        return e.text();
    }
}

TEST(DriveGoogleErrors, EachBodyShapeGivesItsMessage) {
    // The opening tags take 12 characters, so the cut at 300 leaves them and 288 of the x's.
    const std::string html = "<html><body>" + std::string(400, 'x') + "</body></html>";
    const std::string accents(301 * 1, 'a');
    std::string multibyte;
    // Each é is one code point in two bytes. The 310 of them fill 620 bytes, and the expected cut
    // keeps 300 characters in 600 bytes; a cut at 300 bytes would keep only 150.
    for (int i = 0; i < 310; ++i) multibyte += "\xC3\xA9";
    std::string multibyte300;
    for (int i = 0; i < 300; ++i) multibyte300 += "\xC3\xA9";
    // The rows fix the order of choice: message inside an error object, then its
    // error_description, then the outer error_description, then the whole body. A message that is
    // present but not text skips the inner description and goes straight to the outer one. An
    // error that is itself text wins over the description.
    const std::vector<RefusalCase> cases = {
        {"error object with message", 403, R"({"error":{"code":403,"message":"The user has not granted access."}})",
         "Google Drive refused: The user has not granted access. (403 Forbidden)"},
        {"error object, description only", 400,
         R"({"error":{"error_description":"inner"},"error_description":"outer"})",
         "Google Drive refused: inner (400 Bad Request)"},
        {"error object, message not text", 400,
         R"({"error":{"message":5,"error_description":"inner"},"error_description":"outer"})",
         "Google Drive refused: outer (400 Bad Request)"},
        {"error text wins", 400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
         "Google Drive refused: invalid_grant (400 Bad Request)"},
        {"error a number", 401, R"({"error":7,"error_description":"top"})",
         "Google Drive refused: top (401 Unauthorized)"},
        {"no usable member", 500, R"({"other":1})", R"(Google Drive refused: {"other":1} (500 Internal Server Error))"},
        {"html cut at 300", 502, html, "Google Drive refused: " + html.substr(0, 300) + " (502 Bad Gateway)"},
        {"cut counts code points", 503, multibyte,
         "Google Drive refused: " + multibyte300 + " (503 Service Unavailable)"},
        {"empty body", 404, "", "Google Drive refused:  (404 Not Found)"},
        {"unknown status", 599, "x", "Google Drive refused: x (599 <unknown status code>)"},
        {"300 is a refusal", 300, "", "Google Drive refused:  (300 Multiple Choices)"},
        {"299 passes", 299, "body", "passed:body"},
        {"200 passes", 200, "{}", "passed:{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(judged(c.status, c.body), c.text) << c.what;
}

TEST(DriveGoogleErrors, SizeTextsReadAsUnsignedOrZero) {
    // A leading plus is accepted, but a minus, a lone sign, trailing letters or a missing value
    // give 0. One more than the largest 64-bit number also gives 0 and neither wraps nor sticks at
    // the maximum.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        {"12345", 12345},
        {"+7", 7},
        {"-1", 0},
        {"", 0},
        {"12a", 0},
        {"+", 0},
        {std::nullopt, 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(drive_size_bytes(in), out) << in.value_or("(absent)");
}

TEST(DrivePeer, OnlyLoopbackAddressesAreThisMachine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},        {"127.255.0.9", true}, {"::1", true},          {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.5", false}, {"10.0.0.5", false},   {"192.168.1.5", false}, {"128.0.0.1", false},
        {"fe80::1", false},         {"", false},           {"localhost", false},   {"::", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(is_loopback_peer(address), loopback) << address;
}

TEST(DriveConfig, GoogleBaseAddressesAreHttpsOrLoopbackHttp) {
    const std::string refused =
        "TARVENEL_GOOGLE_API_BASE must be an https:// address (plain http only on a loopback address)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://google.example", "https://google.example"},
        {"https://google.example/base/", "https://google.example/base"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://127.8.9.10:9000//", "http://127.8.9.10:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"HTTP://127.0.0.1", "HTTP://127.0.0.1"},
        {"http://192.168.1.5:9000", refused},
        {"http://localhost:9000", refused},
        {"http://127.0.0.1.evil.example", refused},
        {"http://user@127.0.0.1", refused},
        {"ftp://google.example", refused},
        {"https://", refused},
        {"google.example", refused},
    };
    for (const auto& [in, out] : cases) {
        // Takes either the returned address or the exception's text, so one expected column serves
        // accepted and refused input.
        std::string got;
        try {
            got = google_base_address("TARVENEL_GOOGLE_API_BASE", in);
        } catch (const ConfigError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, out) << in;
    }
}

}  // namespace
}  // namespace tarvenel::store::backup::drive
