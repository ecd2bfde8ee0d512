/*
 * Reads JSON text held in memory by pulling: the caller asks for the kind of value it expects, and
 * the reader moves pos_ over the text or throws a ReadError naming the path, line and column.
 * Arrays and objects are walked with a Cursor: begin, then next_element or next_key until false,
 * with read_colon and one value after each key. The position, nesting depth and path are shared by
 * all these calls, and scratch_ is a reused buffer whose content lasts only until the next call
 * that parses into it. finish comes last and refuses anything left over.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "tarvenel/base/json.hpp"
#include "tarvenel/base/utf8.hpp"

namespace tarvenel {

namespace json {

namespace {

// Deeper nesting than this is refused rather than risking the stack on a hostile body.
constexpr int MAX_DEPTH = 128;

// Takes an int so that the -1 peek_byte gives at the end of the text can be passed in and is
// simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace {

// Writes one code point in one to four bytes: U+20AC takes the third branch and becomes E2 82 AC.
// Surrogates are not checked here; parse_escape refuses or combines them before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The shortest text that reads back as `d`, always with a fraction or an exponent, so that a
// fault shows 100.0 where the body said 1e2.
std::string format_float(double d) {
    // Negative zero compares equal to zero, so its sign has to be asked for separately.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    // The mantissa digits are gathered without their point and the exponent is read apart, so the
    // point can be placed anew. 1e2 arrives as "1e+02" and gives digits "1" and exponent 2, hence
    // kk = 3 and k = 2, which prints 100.0.
    const auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    const int exp = std::stoi(std::string(s.substr(e + 1)));
    const int length = static_cast<int>(digits.size());
    const int kk = exp + 1;  // position of the decimal point after the first digit
    const int k = kk - length;
    // Whole numbers with up to 16 places before the point are padded with zeros: 1e15 has kk = 16
    // and is written out, 1e16 has kk = 17 and falls to the exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and kk = 2.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions get leading zeros: 1e-5 has kk = -4 and prints 0.00001, while 1e-6 has
        // kk = -5 and keeps its exponent.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

}  // namespace

// The prefix tells the client whether the text was no JSON, held an overlong text, or was JSON of
// the wrong content; the last wording covers whatever is neither of the first two.
Refusal ReadError::refusal() const {
    return {status(), (kind == ErrorKind::syntax     ? "Failed to parse the request body as JSON: "
                       : kind == ErrorKind::too_long ? "The request body holds a text that is too long: "
                                                     : "Failed to deserialize the JSON body into the target type: ") +
                          cause};
}

// ---- Faults -------------------------------------------------------------------------------------

void Reader::raise(ErrorKind kind, std::string_view message, std::size_t index) {
    // syntax_next passes pos_ + 1, which at the end of the text lies one past it, so the index is
    // clamped before it is used to cut the text.
    index = std::min(index, text_.size());
    const std::string_view head = text_.substr(0, index);
    const std::size_t nl = head.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const auto line = 1 + std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');

    std::string cause;
    // Joins the path as a reader would write it: key "items", index 2 and key "price" give
    // "items[2].price". No dot goes before an index or before the first segment.
    for (std::size_t i = 0; i < path_.size(); ++i) {
        if (path_[i].is_index) {
            cause += fmt::format("[{}]", path_[i].index);
        } else {
            if (i > 0) cause.push_back('.');
            cause += path_[i].key;
        }
    }
    if (!path_.empty()) cause += ": ";
    cause += message;
    // The column is the number of bytes, not characters, from the start of the line up to the
    // index.
    cause += fmt::format(" at line {} column {}", line, index - line_start);
    throw ReadError(kind, std::move(cause));
}

// For faults found after the offending byte was consumed: pos_ is already one past it, which
// equals its column counted from 1.
void Reader::syntax_here(std::string_view message) { raise(ErrorKind::syntax, message, pos_); }
// For faults found by peeking, where the offending byte is still unread. In {"a" 1} the missing
// colon is noticed with pos_ = 5 at the digit, and column 6 is reported.
void Reader::syntax_next(std::string_view message) { raise(ErrorKind::syntax, message, pos_ + 1); }
// The value has usually been read by the time its content is refused, so the column points at its
// last byte.
void Reader::data_here(std::string_view message) { raise(ErrorKind::data, message, pos_); }

void Reader::fail(std::string_view message) { data_here(message); }

// Counts characters by leaving out UTF-8 continuation bytes (10xxxxxx), so a two-byte letter
// counts once. A text of exactly max_chars passes.
void Reader::check_length(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    }
    if (chars <= max_chars) return;
    raise(ErrorKind::too_long, fmt::format("a text of at most {} characters was expected, got {}", max_chars, chars),
          pos_);
}

void Reader::invalid_value(std::string_view unexpected, std::string_view expected) {
    data_here(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

void Reader::unknown_variant(std::string_view got, std::span<const std::string_view> codes) {
    data_here(unknown_variant_message(got, codes));
}

void Reader::missing_field(std::string_view name) { data_here(fmt::format("missing field `{}`", name)); }

void Reader::duplicate_field(std::string_view name) { data_here(fmt::format("duplicate field `{}`", name)); }

void Reader::invalid_length(std::size_t count, std::string_view expected) {
    data_here(fmt::format("invalid length {}, expected {}", count, expected));
}

// Reads the unexpected scalar to its end before complaining, so a malformed one is reported as a
// syntax fault and a good one can be quoted: asking for a boolean at 12 gives "integer `12`,
// expected a boolean". Arrays and objects are only named and not read. Never returns; a string
// found here overwrites scratch_.
void Reader::invalid_type(std::string_view expected) {
    std::string unexpected;
    switch (peek_byte()) {
        case 'n':
            ++pos_;
            parse_ident("ull");
            unexpected = "null";
            break;
        case 't':
            ++pos_;
            parse_ident("rue");
            unexpected = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            parse_ident("alse");
            unexpected = "boolean `false`";
            break;
        case '"':
            parse_string(scratch_);
            unexpected = describe_string(scratch_);
            break;
        case '[':
            unexpected = "sequence";
            break;
        case '{':
            unexpected = "map";
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            unexpected = describe_number(parse_number());
            break;
        case -1:
            syntax_next("EOF while parsing a value");
        default:
            syntax_next("expected value");
    }
    data_here(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

// Quotes and escapes the text so that a line break or control character in a body cannot break up
// the message; non-ASCII bytes go through as they are.
std::string Reader::describe_string(std::string_view s) {
    std::string out = "string \"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// `kind` decides which of u, i and f is meaningful, so the others must not be looked at.
std::string Reader::describe_number(const Number& n) {
    switch (n.kind) {
        case Number::unsigned_integer:
            return fmt::format("integer `{}`", n.u);
        case Number::signed_integer:
            return fmt::format("integer `{}`", n.i);
        case Number::floating:
            break;
    }
    return fmt::format("floating point `{}`", format_float(n.f));
}

// ---- Tokens -------------------------------------------------------------------------------------

void Reader::skip_white_space() {
    // JSON knows only these four blanks; a form feed or a byte order mark stays put and is refused
    // by whichever read comes next.
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
        ++pos_;
    }
}

// Moves over white space but leaves the byte itself unread. The cast to unsigned char keeps a byte
// of 0xFF at 255, apart from the -1 that means the end.
int Reader::peek_byte() {
    skip_white_space();
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Judges by the first byte only: "nope" is reported as null here, and the fault comes when the
// value is actually read.
Reader::Next Reader::peek() {
    const int b = peek_byte();
    switch (b) {
        case 'n':
            return Next::null;
        case 't':
        case 'f':
            return Next::boolean;
        case '"':
            return Next::string;
        case '[':
            return Next::array;
        case '{':
            return Next::object;
        case -1:
            return Next::end;
        default:
            return b == '-' || is_digit(b) ? Next::number : Next::other;
    }
}

// Expects the first letter to be consumed already. What follows the word is not looked at; in
// "nullx" the x is left for the next call to refuse.
void Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) syntax_here("EOF while parsing a value");
        if (text_[pos_++] != expected) syntax_here("expected ident");
    }
}

// Needs pos_ on a minus sign or digit, which callers have peeked. The result is unsigned for 7,
// signed for -7, and floating for 7.0, 7e0 and whole numbers that do not fit in 64 bits. pos_ ends
// just after the number, whatever byte stands there.
Reader::Number Reader::parse_number() {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    const std::size_t int_start = pos_;
    if (pos_ >= text_.size()) syntax_here("EOF while parsing a value");
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero must stand alone, so 012 is refused at the 1.
        if (pos_ < text_.size() && is_digit(text_[pos_])) syntax_next("invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        // Reached only after a minus sign. Stepping over the byte first makes syntax_here report
        // that byte's column.
        ++pos_;
        syntax_here("invalid number");
    }
    const std::size_t int_end = pos_;

    // A point or exponent needs at least one digit after it, so "1.", "1e" and "1e+" are all
    // refused.
    auto digits = [&] {
        if (pos_ >= text_.size()) syntax_next("EOF while parsing a value");
        if (!is_digit(text_[pos_])) syntax_next("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    };
    bool floating = false;
    std::size_t exp_start = 0;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        floating = true;
        digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        floating = true;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        // Set after the optional sign, so the byte before it tells a negative exponent. It is
        // never 0 when there is an exponent, which lets 0 stand for none.
        exp_start = pos_;
        digits();
    }

    Number n{};
    const char* const first = text_.data();
    if (!floating) {
        std::uint64_t u = 0;
        // The range leaves out the minus sign, because the magnitude is read as unsigned and the
        // sign applied afterwards.
        const auto r = std::from_chars(first + int_start, first + int_end, u);
        if (r.ec == std::errc{}) {
            if (!negative) {
                n.kind = Number::unsigned_integer;
                n.u = u;
                return n;
            }
            // The negative side reaches one further than the positive: a magnitude of 2^63 is
            // valid only as the minimum, and is named directly because it does not fit the signed
            // type before negation. One more, -9223372036854775809, becomes floating.
            if (u <= std::uint64_t{1} << 63) {
                n.kind = Number::signed_integer;
                n.i = u == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(u);
                return n;
            }
        }
        // Beyond 64 bits the number is taken as floating point, and named so in a fault.
    }
    n.kind = Number::floating;
    const auto r = std::from_chars(first + start, first + pos_, n.f);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow or underflow? Compare the decimal magnitude of the digits with zero.
        long magnitude = 0;
        // The magnitude is roughly the power of ten of the first nonzero digit. 1e400 has one
        // whole digit plus 400, so 401, an overflow; 0.001e-400 has two zeros after the point, so
        // -2 - 400 = -402, an underflow.
        std::size_t i = int_start;
        while (i < int_end && text_[i] == '0') ++i;
        if (i < int_end) {
            magnitude = static_cast<long>(int_end - i);
        } else if (int_end < text_.size() && text_[int_end] == '.') {
            std::size_t j = int_end + 1;
            while (j < text_.size() && text_[j] == '0') ++j;
            magnitude = -static_cast<long>(j - int_end - 1);
        }
        if (exp_start != 0) {
            long e = 0;
            // Stops once e has reached 100000, so a long row of exponent digits cannot overflow
            // it; a value that size settles the question already.
            for (std::size_t j = exp_start; j < pos_ && e < 100000; ++j) e = e * 10 + (text_[j] - '0');
            magnitude += text_[exp_start - 1] == '-' ? -e : e;
        }
        // Too large is refused, while too small is taken as zero with its sign kept.
        if (magnitude > 0) syntax_here("number out of range");
        n.f = negative ? -0.0 : 0.0;
    }
    return n;
}

// Reads exactly four hex digits of either case, highest first: 00e9 gives 0xE9. pos_ must be just
// past the u.
unsigned Reader::parse_hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) syntax_here("EOF while parsing a string");
        const char c = text_[pos_++];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) syntax_here("invalid escape");
        v = v << 4 | static_cast<unsigned>(d);
    }
    return v;
}

// Called with pos_ just past the backslash; appends the one character the escape stands for and
// leaves pos_ after it.
void Reader::parse_escape(std::string& out) {
    if (pos_ >= text_.size()) syntax_here("EOF while parsing a string");
    switch (text_[pos_++]) {
        case '"':
            out.push_back('"');
            return;
        case '\\':
            out.push_back('\\');
            return;
        case '/':
            out.push_back('/');
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u':
            break;
        default:
            syntax_here("invalid escape");
    }
    std::uint32_t cp = parse_hex4();
    // A trailing surrogate met first has no partner before it and encodes no character, so it is
    // refused before a pair is considered.
    if (cp >= 0xDC00 && cp <= 0xDFFF) syntax_here("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
            if (pos_ >= text_.size()) syntax_here("EOF while parsing a string");
            if (text_[pos_++] != expected) syntax_here("unexpected end of hex escape");
        }
        const std::uint32_t low = parse_hex4();
        if (low < 0xDC00 || low > 0xDFFF) syntax_here("lone leading surrogate in hex escape");
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
}

// Replaces the content of `out`, and needs pos_ on the opening quote, which is stepped over
// unchecked. Plain ASCII is copied a run at a time; the byte that ends a run is then the closing
// quote, an escape, a refused control character or the start of a multi-byte sequence.
void Reader::parse_string(std::string& out) {
    ++pos_;  // the opening quote
    out.clear();
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        out.append(text_.substr(run, pos_ - run));
        if (pos_ >= text_.size()) syntax_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c == '\\') {
            ++pos_;
            parse_escape(out);
        } else if (c < 0x20) {
            ++pos_;
            syntax_here("control character (\\u0000-\\u001F) found while parsing a string");
        } else {
            // The byte is 0x80 or above here, as utf8_length requires, since the run stopped and
            // the other cases are handled. The whole sequence is copied at once, so its
            // continuation bytes are never looked at as starts.
            const std::size_t len = unicode::utf8_length(text_, pos_);
            if (len == 0) {
                ++pos_;
                syntax_here("invalid unicode code point");
            }
            out.append(text_.substr(pos_, len));
            pos_ += len;
        }
    }
}

// Every opening bracket raises the depth, and it comes down only when next_key, next_element or
// end_array consumes the closing one. A loop that stops before that leaves the depth raised. This
// also bounds the recursion of skip_value and read_any_as.
void Reader::descend() {
    if (++depth_ > MAX_DEPTH) syntax_here("recursion limit exceeded");
}

// Call it once the top-level value is read; only white space may remain.
void Reader::finish() {
    if (peek_byte() != -1) syntax_next("trailing characters");
}

// ---- Composites ---------------------------------------------------------------------------------

Reader::Cursor Reader::begin_object() {
    // The brace is stepped over without a check, so the caller must have peeked it.
    ++pos_;
    descend();
    return {};
}

// True leaves the key in `key` and pos_ before the colon; the caller must then take the colon and
// the whole value before asking again. False means the closing brace is consumed. Repeated keys
// are not noticed here.
bool Reader::next_key(Cursor& c, std::string& key) {
    int b = peek_byte();
    if (b == '}') {
        ++pos_;
        --depth_;
        c.first = false;
        return false;
    }
    // From the second key on a comma must come first, and a brace right after it gets its own
    // message: {"a":1,} is a trailing comma.
    if (!c.first) {
        if (b == ',') {
            ++pos_;
            b = peek_byte();
            if (b == '}') syntax_next("trailing comma");
        } else if (b == -1) {
            syntax_next("EOF while parsing an object");
        } else {
            syntax_next("expected `,` or `}`");
        }
    }
    c.first = false;
    if (b == '"') {
        parse_string(key);
        return true;
    }
    if (b == -1) syntax_next("EOF while parsing an object");
    syntax_next("key must be a string");
}

void Reader::read_colon() {
    const int b = peek_byte();
    if (b == ':') {
        ++pos_;
        return;
    }
    if (b == -1) syntax_next("EOF while parsing an object");
    syntax_next("expected `:`");
}

Reader::Cursor Reader::begin_array() {
    ++pos_;
    descend();
    return {};
}

// True leaves pos_ at the start of an element that is not yet checked, and the caller must read it
// before the next call. False means the closing bracket is consumed.
bool Reader::next_element(Cursor& c) {
    int b = peek_byte();
    if (b == ']') {
        ++pos_;
        --depth_;
        c.first = false;
        return false;
    }
    // The first element needs no comma. In "[,1]" this returns true, and the read of the element
    // refuses the comma.
    if (c.first) {
        c.first = false;
        if (b == -1) syntax_next("EOF while parsing a list");
        return true;
    }
    if (b == ',') {
        ++pos_;
        if (peek_byte() == ']') syntax_next("trailing comma");
        return true;
    }
    if (b == -1) syntax_next("EOF while parsing a list");
    syntax_next("expected `,` or `]`");
}

// Closes an array whose expected elements have all been read, where next_element would accept one
// more. After the 2 of [1,2,3] it refuses the rest as trailing characters, and in [1,2,] it names
// the trailing comma.
void Reader::end_array(Cursor& c) {
    c.first = false;
    const int b = peek_byte();
    if (b == ']') {
        ++pos_;
        --depth_;
        return;
    }
    if (b == -1) syntax_next("EOF while parsing a list");
    if (b == ',') {
        ++pos_;
        if (peek_byte() == ']') syntax_next("trailing comma");
    }
    syntax_next("trailing characters");
}

// The key is copied into the path, so the caller's key buffer can be reused while faults still
// name it.
Reader::PathGuard Reader::enter(std::string_view key) {
    path_.push_back(Segment{std::string(key), 0, false});
    return PathGuard(*this);
}

// Indices count from 0, so a fault in the third element shows [2].
Reader::PathGuard Reader::enter(std::size_t index) {
    path_.push_back(Segment{{}, index, true});
    return PathGuard(*this);
}

// ---- Values -------------------------------------------------------------------------------------

std::string Reader::read_string(std::string_view expected) {
    std::string out = read_secret(expected);
    refuse_nul(out);
    return out;
}

// Differs from read_string in letting a NUL character through. No fault raised here quotes the
// string, since invalid_type is reached only for other kinds of value.
std::string Reader::read_secret(std::string_view expected) {
    if (peek_byte() != '"') invalid_type(expected);
    std::string out;
    parse_string(out);
    return out;
}

void Reader::refuse_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) invalid_value(describe_string(text), NO_NUL);
}

// Nothing is converted: 1 and "true" are type faults, and a misspelt "tru" is a syntax fault.
bool Reader::read_bool() {
    switch (peek_byte()) {
        case 't':
            ++pos_;
            parse_ident("rue");
            return true;
        case 'f':
            ++pos_;
            parse_ident("alse");
            return false;
        default:
            invalid_type("a boolean");
    }
}

// The bounds must enclose zero: `max` is tested only against numbers without a minus sign and
// `min` only against those with one. With -128 to 127, 200 is an invalid value.
std::int64_t Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
    if (peek() != Next::number) invalid_type(expected);
    const Number n = parse_number();
    switch (n.kind) {
        case Number::unsigned_integer:
            if (n.u > static_cast<std::uint64_t>(max)) invalid_value(describe_number(n), expected);
            return static_cast<std::int64_t>(n.u);
        case Number::signed_integer:
            if (n.i < min) invalid_value(describe_number(n), expected);
            return n.i;
        case Number::floating:
            break;
    }
    // Floating numbers are refused even when whole, such as 1.0 or 1e2, and so are integers too
    // big for 64 bits.
    data_here(fmt::format("invalid type: {}, expected {}", describe_number(n), expected));
}

// `max` itself is allowed. A minus sign is enough for a refusal, so -0 fails too.
std::uint64_t Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    if (peek() != Next::number) invalid_type(expected);
    const Number n = parse_number();
    switch (n.kind) {
        case Number::unsigned_integer:
            if (n.u > max) invalid_value(describe_number(n), expected);
            return n.u;
        case Number::signed_integer:
            invalid_value(describe_number(n), expected);
        case Number::floating:
            break;
    }
    data_here(fmt::format("invalid type: {}, expected {}", describe_number(n), expected));
}

Uuid Reader::read_uuid() {
    static constexpr std::string_view expected = "a UUID string";
    if (peek_byte() != '"') invalid_type(expected);
    // The text is needed only until it is converted, so it goes to scratch_ instead of a string of
    // its own.
    parse_string(scratch_);
    const auto u = Uuid::parse(scratch_);
    if (!u) invalid_value(describe_string(scratch_), expected);
    return *u;
}

// Fraction digits below a microsecond are dropped by the parser without a fault; read_nano_instant
// keeps up to nine.
Instant Reader::read_instant() {
    static constexpr std::string_view expected = "an RFC 3339 date-time";
    if (peek_byte() != '"') invalid_type(expected);
    parse_string(scratch_);
    const auto t = parse_rfc3339(scratch_);
    if (!t) invalid_value(describe_string(scratch_), expected);
    return *t;
}

NanoInstant Reader::read_nano_instant() {
    static constexpr std::string_view expected = "an RFC 3339 date-time";
    if (peek_byte() != '"') invalid_type(expected);
    parse_string(scratch_);
    const auto t = parse_rfc3339_nanos(scratch_);
    if (!t) invalid_value(describe_string(scratch_), expected);
    return *t;
}

// Returns the position of the text in `codes`, so the order of that list is part of the contract
// with callers that map it to their own values. The match is exact, letter case included.
std::size_t Reader::read_code(std::span<const std::string_view> codes) {
    if (peek_byte() != '"') {
        std::string expected = "one of";
        for (std::size_t i = 0; i < codes.size(); ++i) expected += fmt::format("{} `{}`", i ? "," : "", codes[i]);
        invalid_type(codes.empty() ? "a string" : expected);
    }
    parse_string(scratch_);
    const auto it = std::find(codes.begin(), codes.end(), scratch_);
    // unknown_variant throws, so the position returned is within `codes`.
    if (it == codes.end()) unknown_variant(scratch_, codes);
    return static_cast<std::size_t>(it - codes.begin());
}

// False consumes nothing but white space, so the caller can go on to read the value itself; true
// means the null is gone.
bool Reader::skip_null() {
    if (peek_byte() != 'n') return false;
    ++pos_;
    parse_ident("ull");
    return true;
}

// Steps over one value of any kind while still checking its syntax and nesting. NUL characters and
// repeated keys pass unnoticed, as nothing is kept.
void Reader::skip_value() {
    switch (peek_byte()) {
        case 'n':
            ++pos_;
            return parse_ident("ull");
        case 't':
            ++pos_;
            return parse_ident("rue");
        case 'f':
            ++pos_;
            return parse_ident("alse");
        case '"':
            return parse_string(scratch_);
        case '[': {
            auto c = begin_array();
            while (next_element(c)) skip_value();
            return;
        }
        case '{': {
            auto c = begin_object();
            // Keys share scratch_ with the nested values, which is fine because a key is not used
            // once it is read.
            while (next_key(c, scratch_)) {
                read_colon();
                skip_value();
            }
            return;
        }
        case -1:
            syntax_next("EOF while parsing a value");
        default:
            if (peek() != Next::number) syntax_next("expected value");
            parse_number();
    }
}

// Builds a tree for either nlohmann type by recursion. Unlike skip_value it refuses a NUL in
// strings and keys, and it extends the path at each level so that a fault deep inside names its
// place.
template <class J>
J Reader::read_any_as() {
    switch (peek_byte()) {
        case 'n':
            ++pos_;
            parse_ident("ull");
            return J(nullptr);
        case 't':
            ++pos_;
            parse_ident("rue");
            return J(true);
        case 'f':
            ++pos_;
            parse_ident("alse");
            return J(false);
        case '"': {
            std::string s;
            parse_string(s);
            refuse_nul(s);
            return J(std::move(s));
        }
        case '[': {
            J arr = J::array();
            auto c = begin_array();
            while (next_element(c)) {
                // The size before the push is the index of the element about to be read.
                auto at = enter(arr.size());
                arr.push_back(read_any_as<J>());
            }
            return arr;
        }
        case '{': {
            J obj = J::object();
            auto c = begin_object();
            std::string key;
            while (next_key(c, key)) {
                // Checked before the key joins the path, so the fault names the enclosing object
                // and quotes the key once.
                refuse_nul(key);
                read_colon();
                auto at = enter(key);
                // A repeated key overwrites: {"a":1,"a":2} ends with a = 2.
                obj[key] = read_any_as<J>();
            }
            return obj;
        }
        case -1:
            syntax_next("EOF while parsing a value");
        default: {
            if (peek() != Next::number) syntax_next("expected value");
            const Number n = parse_number();
            // The kind is carried into the tree, so 1 stays an integer and 1.0 a floating number.
            switch (n.kind) {
                case Number::unsigned_integer:
                    return J(n.u);
                case Number::signed_integer:
                    return J(n.i);
                case Number::floating:
                    break;
            }
            return J(n.f);
        }
    }
}

// nlohmann::json sorts object keys by name; the ordered variant below keeps them in the order of
// the text.
nlohmann::json Reader::read_any() { return read_any_as<nlohmann::json>(); }
nlohmann::ordered_json Reader::read_any_ordered() { return read_any_as<nlohmann::ordered_json>(); }

}  // namespace json

// The wording follows the number of codes: two are joined as `a` or `b`, three or more are listed
// as one of `a`, `b`, `c`, and an empty list has its own sentence.
std::string unknown_variant_message(std::string_view got, std::span<const std::string_view> codes) {
    switch (codes.size()) {
        case 0:
            return fmt::format("unknown variant `{}`, there are no variants", got);
        case 1:
            return fmt::format("unknown variant `{}`, expected `{}`", got, codes[0]);
        case 2:
            return fmt::format("unknown variant `{}`, expected `{}` or `{}`", got, codes[0], codes[1]);
        default:
            break;
    }
    std::string out = fmt::format("unknown variant `{}`, expected one of ", got);
    for (std::size_t i = 0; i < codes.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", codes[i]);
    return out;
}

}  // namespace tarvenel
