/*
 * Splits a raw query string into decoded pairs and parses single values from text. next_query_pair
 * consumes the string one pair per call, and the parsers then work on text that is already
 * decoded. Bad encoding throws QueryError, while a value that does not fit its type throws
 * TextError, which carries just the reason.
 */
#include "http/query.hpp"

#include "tarvenel/base/hex.hpp"
#include "tarvenel/base/utf8.hpp"

namespace tarvenel::store::http {

namespace {

// Overwrites `out`, so a caller can reuse one buffer. "a+b%21" gives "a b!"; a "%" without two hex
// digits after it throws.
void decode_component(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            const int hi = i + 2 < in.size() ? hex_value(in[i + 1]) : -1;
            const int lo = hi >= 0 ? hex_value(in[i + 2]) : -1;
            if (lo < 0) throw QueryError("invalid percent-encoding in query string");
            out.push_back(static_cast<char>(hi << 4 | lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Checked on the whole result, since one character may span several escapes: "%C3%A9" is
    // valid, "%C3" alone is not.
    if (!unicode::is_valid_utf8(out)) throw QueryError("invalid UTF-8 in query string");
}

}  // namespace

Refusal QueryError::refusal() const { return {400, "Failed to deserialize query string: " + cause}; }

// Splitting comes before decoding, so an escaped "%26" or "%3D" stays data. Empty pairs are
// skipped and just the first "=" separates: "a=b=c&&d" gives a with "b=c", then d with an empty
// value. False means the string is used up, and key and value are then left as they were.
bool detail::next_query_pair(std::string_view& rest, std::string& key, std::string& value) {
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        decode_component(pair.substr(0, eq), key);
        decode_component(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), value);
        return true;
    }
    return false;
}

std::int64_t parse_signed_text(std::string_view text, std::int64_t min, std::int64_t max) {
    if (text.empty()) throw TextError{"cannot parse integer from empty string"};
    const bool negative = text[0] == '-';
    if (text[0] == '+' || negative) text.remove_prefix(1);
    if (text.empty()) throw TextError{"invalid digit found in string"};
    // The magnitude of `min` is one more than negating it may hold, so 1 is added before the
    // negation and again after the cast: -128 gives 127, then 128.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
    std::uint64_t acc = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw TextError{"invalid digit found in string"};
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `acc` cannot wrap. With a limit of 127 and acc 12, digit 7
        // passes (120 / 10 = 12) and digit 8 fails (119 / 10 = 11). The limit must be at least 9,
        // or `limit - d` could wrap.
        if (acc > (limit - d) / 10) {
            throw TextError{negative ? "number too small to fit in target type"
                                     : "number too large to fit in target type"};
        }
        acc = acc * 10 + d;
    }
    if (!negative) return static_cast<std::int64_t>(acc);
    // `min` is returned directly because its magnitude may not fit the signed type.
    return acc == static_cast<std::uint64_t>(-(min + 1)) + 1 ? min : -static_cast<std::int64_t>(acc);
}

// A leading "+" is accepted, but "-" fails as an invalid digit, even in "-0". `max` must be at
// least 9 for the overflow test below.
std::uint64_t parse_unsigned_text(std::string_view text, std::uint64_t max) {
    if (text.empty()) throw TextError{"cannot parse integer from empty string"};
    if (text[0] == '+') text.remove_prefix(1);
    if (text.empty()) throw TextError{"invalid digit found in string"};
    std::uint64_t acc = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw TextError{"invalid digit found in string"};
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (acc > (max - d) / 10) throw TextError{"number too large to fit in target type"};
        acc = acc * 10 + d;
    }
    return acc;
}

// A "%00" in the query passes the UTF-8 check, so NUL is refused here.
std::string FromText<std::string>::parse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw TextError{"invalid value: " + json::Reader::describe_string(text) + ", expected " +
                        std::string(json::Reader::NO_NUL)};
    }
    return std::string(text);
}

bool FromText<bool>::parse(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    throw TextError{"provided string was not `true` or `false`"};
}

Uuid FromText<Uuid>::parse(std::string_view text) {
    if (auto u = Uuid::parse(text)) return *u;
    throw TextError{"invalid value: " + json::Reader::describe_string(text) + ", expected a UUID string"};
}

Instant FromText<Instant>::parse(std::string_view text) {
    if (auto t = parse_rfc3339(text)) return *t;
    throw TextError{"invalid value: " + json::Reader::describe_string(text) + ", expected an RFC 3339 date-time"};
}

CalendarDate FromText<CalendarDate>::parse(std::string_view text) {
    std::string_view fault;
    if (auto d = parse_calendar_date(text, &fault)) return *d;
    throw TextError{std::string(fault)};
}

}  // namespace tarvenel::store::http
