// Statement parameters in their text form, and rows read back by column.

#include <libpq-fe.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "db/db.hpp"

namespace tarvenel::store::db {

namespace {

// The handle is type-erased, and this cast back is unchecked, so the pointer must have been
// created from a PGresult.
const PGresult* as_result(const std::shared_ptr<const void>& p) { return static_cast<const PGresult*>(p.get()); }

// Runs before each cell read in this file, because libpq answers an out-of-range position with a
// notice and a default value instead of an error. The row is compared as size_t before it is
// narrowed to int, so a negative index cast to size_t becomes huge and is refused here.
int checked_row(const PGresult* r, std::size_t row, int col) {
    if (col < 0 || col >= PQnfields(r)) throw DbError(fmt::format("no column {} in the result", col));
    if (row >= static_cast<std::size_t>(PQntuples(r))) throw DbError(fmt::format("no row {} in the result", row));
    return static_cast<int>(row);
}

bool cell_is_null(const PGresult* r, std::size_t row, int col) { return PQgetisnull(r, checked_row(r, row, col), col); }

// The view points into the result's own memory and is valid only while that result lives. SQL NULL
// comes out as empty text, the same as an empty string, so a caller that must tell them apart asks
// cell_is_null first.
std::string_view cell_text(const PGresult* r, std::size_t row, int col) {
    const int at = checked_row(r, row, col);
    return {PQgetvalue(r, at, col), static_cast<std::size_t>(PQgetlength(r, at, col))};
}

// PostgreSQL's array text form: {a,"b c",NULL}. Every element is quoted, so no element text
// can be mistaken for NULL or split at a comma.
std::string array_literal(const std::vector<std::string>& items) {
    // An empty list gives {}, while a list holding one empty string gives {""}, so the two stay
    // distinct.
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('"');
        for (char c : items[i]) {
            // Inside quotes only these two characters are special. The element a"b\c is written as
            // "a\"b\\c".
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

// Compared by hand because isspace depends on the locale and is undefined for negative char
// values.
bool is_array_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a one-dimensional array in the server's output form; none when it is not one.
std::optional<std::vector<std::optional<std::string>>> parse_array_literal(std::string_view text) {
    // A lower bound other than 1 is written first: "[0:1]={a,b}".
    if (!text.empty() && text.front() == '[') {
        // Everything through the first '=' is dropped, so "[0:1]={a,b}" continues as "{a,b}" and
        // the original bounds are not reported to the caller.
        auto eq = text.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        text.remove_prefix(eq + 1);
    }
    // The length test comes first so that a lone "{" is refused and the substr below cannot
    // underflow.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::optional<std::string>> items;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_array_space(text[i])) ++i;
    };
    skip_space();
    // The empty array has to be settled before the loop, which treats a missing element as
    // malformed.
    if (i == text.size()) return items;
    while (true) {
        skip_space();
        if (i < text.size() && text[i] == '{') return std::nullopt;  // more than one dimension
        // Quoted elements are kept exactly, inner spaces included, and are never compared with
        // NULL: "NULL" in quotes is four letters of text and "" is an empty string.
        if (i < text.size() && text[i] == '"') {
            std::string value;
            ++i;
            while (true) {
                if (i >= text.size()) return std::nullopt;
                char c = text[i++];
                if (c == '"') break;
                // The character after a backslash is taken literally, so an escaped quote does not
                // end the element.
                if (c == '\\') {
                    if (i >= text.size()) return std::nullopt;
                    c = text[i++];
                }
                value.push_back(c);
            }
            items.emplace_back(std::move(value));
            // Only spaces may follow the closing quote. In {"a"b} the scan stops at b and the
            // comma test below rejects the array.
            skip_space();
        } else {
            std::string value;
            while (i < text.size() && text[i] != ',') {
                char c = text[i++];
                if (c == '"' || c == '{' || c == '}') return std::nullopt;
                if (c == '\\') {
                    if (i >= text.size()) return std::nullopt;
                    c = text[i++];
                }
                value.push_back(c);
            }
            while (!value.empty() && is_array_space(value.back())) value.pop_back();
            // Catches both {a,,b} and {a,}: after the trailing comma the loop runs once more at
            // the end of the text and finds nothing. An empty string has to be written in quotes.
            if (value.empty()) return std::nullopt;
            // Only unquoted elements get here, and the word is matched in either letter case.
            if (value.size() == 4 && (value[0] == 'N' || value[0] == 'n') && (value[1] == 'U' || value[1] == 'u') &&
                (value[2] == 'L' || value[2] == 'l') && (value[3] == 'L' || value[3] == 'l')) {
                items.emplace_back(std::nullopt);
            } else {
                items.emplace_back(std::move(value));
            }
        }
        if (i == text.size()) return items;
        if (text[i] != ',') return std::nullopt;
        ++i;
    }
}

}  // namespace

// ---- Param ---------------------------------------------------------------------------------------

Param::Param(int64_t v) : value_(std::to_string(v)) {}
Param::Param(int32_t v) : value_(std::to_string(v)) {}
Param::Param(uint32_t v) : value_(std::to_string(v)) {}
// The reader further down accepts these words as well as the server's own "t" and "f".
Param::Param(bool v) : value_(v ? "true" : "false") {}
Param::Param(const Uuid& v) : value_(v.str()) {}
Param::Param(Instant v) : value_(to_rfc3339(v)) {}
Param::Param(CalendarDate v) : value_(v.iso()) {}
// A JSON null becomes the text null, which is a JSON value and not SQL NULL. dump throws if a
// string in the document is not valid UTF-8.
Param::Param(const nlohmann::json& v) : value_(v.dump()) {}
// Keys are written in insertion order here, whereas the plain json overload writes them sorted.
Param::Param(const nlohmann::ordered_json& v) : value_(v.dump()) {}
Param::Param(const std::vector<std::string>& v) : value_(array_literal(v)) {}
Param::Param(const std::vector<Uuid>& v) {
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& u : v) items.push_back(u.str());
    value_ = array_literal(items);
}
Param::Param(const std::vector<int64_t>& v) {
    std::vector<std::string> items;
    items.reserve(v.size());
    for (auto i : v) items.push_back(std::to_string(i));
    // The numbers end up quoted, so 1 and 2 give {"1","2"}; the server accepts quotes around
    // elements of any type.
    value_ = array_literal(items);
}

// ---- Result and Row ------------------------------------------------------------------------------

Result::Result(std::shared_ptr<const void> result) : result_(std::move(result)) {}

std::size_t Result::size() const { return static_cast<std::size_t>(PQntuples(as_result(result_))); }

bool Result::is_null(std::size_t row, int col) const { return cell_is_null(as_result(result_), row, col); }

std::string_view Result::text(std::size_t row, int col) const { return cell_text(as_result(result_), row, col); }

int64_t Result::affected() const {
    // libpq declares the parameter non-const, hence the const_cast. The count arrives as text and
    // is empty for statements that have none, in which case the value stays 0.
    const char* n = PQcmdTuples(const_cast<PGresult*>(as_result(result_)));
    int64_t value = 0;
    if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), value);
    return value;
}

// A linear search with an exact, case-sensitive match, unlike PQfnumber, which folds unquoted
// names to lower case. When two columns share a name, the leftmost wins.
int Row::column(std::string_view name) const {
    const auto* r = as_result(result_);
    int n = PQnfields(r);
    for (int i = 0; i < n; ++i) {
        if (name == PQfname(r, i)) return i;
    }
    throw DbError(fmt::format("no column named {} in the result", name));
}

bool Row::is_null(int col) const { return cell_is_null(as_result(result_), static_cast<std::size_t>(row_), col); }

std::string_view Row::text(int col) const { return cell_text(as_result(result_), static_cast<std::size_t>(row_), col); }

namespace {

// Lets Row::get choose its NULL handling at compile time.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Being noreturn, it lets the readers dereference their optional right after the check. The whole
// cell text goes into the error message.
[[noreturn]] void unreadable(std::string_view what, std::string_view text) {
    throw DbError(fmt::format("could not read \"{}\" as {}", text, what));
}

template <class Int>
Int read_int(std::string_view text) {
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12a" and "" fail, and so does "3000000000" when read
    // as int32_t.
    if (ec != std::errc() || end != text.data() + text.size()) unreadable("an integer", text);
    return value;
}

Uuid read_uuid(std::string_view text) {
    auto u = Uuid::parse(text);
    if (!u) unreadable("a UUID", text);
    return *u;
}

// The server writes timestamptz as "2024-05-01 09:30:00.25+00" (the session's zone is UTC).
Instant read_instant(std::string_view text) {
    std::string iso(text);
    auto space = iso.find(' ');
    if (space != std::string::npos) iso[space] = 'T';
    auto tpos = iso.find('T');
    // The search starts at the T so that the dashes in the date are not taken for an offset sign.
    auto sign = tpos == std::string::npos ? std::string::npos : iso.find_first_of("+-", tpos);
    if (sign == std::string::npos) {
        iso += "Z";  // timestamp without time zone: taken as UTC
    } else if (iso.size() - sign == 3) {
        // RFC 3339 needs minutes in the offset. In "2024-05-01T09:30:00.25+00" the sign is at 22
        // of 25 characters, leaving 3, so it becomes "+00:00"; a longer offset such as "+05:30" is
        // left alone.
        iso += ":00";
    }
    auto t = parse_rfc3339(iso);
    if (!t) unreadable("a time", text);
    return *t;
}

// Picks the conversion by type at compile time. It cannot see SQL NULL, so callers have to rule
// that out first.
template <class T>
T read_value(std::string_view text) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string(text);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (text == "t" || text == "true") return true;
        if (text == "f" || text == "false") return false;
        unreadable("a boolean", text);
    } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int32_t>) {
        return read_int<T>(text);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return read_uuid(text);
    } else if constexpr (std::is_same_v<T, Instant>) {
        return read_instant(text);
    } else if constexpr (std::is_same_v<T, CalendarDate>) {
        auto d = parse_calendar_date(text);
        if (!d) unreadable("a date YYYY-MM-DD", text);
        return *d;
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
        try {
            return T::parse(text);
        } catch (const std::exception&) {
            // Turns the library's parse exception into the DbError that the other readers throw.
            unreadable("JSON", text);
        }
    } else if constexpr (std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<Uuid>>) {
        auto items = parse_array_literal(text);
        if (!items) unreadable("an array", text);
        T out;
        out.reserve(items->size());
        for (auto& item : *items) {
            // The target vector has no way to hold a missing element, so a single NULL fails the
            // whole read instead of being skipped.
            if (!item) throw DbError("an array element is NULL where a value is needed");
            if constexpr (std::is_same_v<T, std::vector<Uuid>>) {
                out.push_back(read_uuid(*item));
            } else {
                out.push_back(std::move(*item));
            }
        }
        return out;
    } else {
        // The condition depends on T, so it fires only when an unsupported type is instantiated.
        static_assert(sizeof(T) == 0, "no reader for this column type");
    }
}

}  // namespace

template <class T>
T Row::get(int col) const {
    if constexpr (is_optional<T>::value) {
        if (is_null(col)) return std::nullopt;
        return read_value<typename T::value_type>(text(col));
    } else {
        // Without this test a NULL would reach read_value as empty text and pass for an empty
        // string.
        if (is_null(col)) {
            throw DbError(fmt::format("column {} is NULL", PQfname(as_result(result_), col)));
        }
        return read_value<T>(text(col));
    }
}

// The body of get is visible only here, so other source files can link only against the types
// listed. A new type needs a line here as well as a branch in read_value. JSON and array types are
// listed without an optional form.
template std::string Row::get<std::string>(int) const;
template std::optional<std::string> Row::get<std::optional<std::string>>(int) const;
template int64_t Row::get<int64_t>(int) const;
template std::optional<int64_t> Row::get<std::optional<int64_t>>(int) const;
template int32_t Row::get<int32_t>(int) const;
template std::optional<int32_t> Row::get<std::optional<int32_t>>(int) const;
template bool Row::get<bool>(int) const;
template std::optional<bool> Row::get<std::optional<bool>>(int) const;
template Uuid Row::get<Uuid>(int) const;
template std::optional<Uuid> Row::get<std::optional<Uuid>>(int) const;
template Instant Row::get<Instant>(int) const;
template std::optional<Instant> Row::get<std::optional<Instant>>(int) const;
template CalendarDate Row::get<CalendarDate>(int) const;
template std::optional<CalendarDate> Row::get<std::optional<CalendarDate>>(int) const;
template nlohmann::json Row::get<nlohmann::json>(int) const;
template nlohmann::ordered_json Row::get<nlohmann::ordered_json>(int) const;
template std::vector<std::string> Row::get<std::vector<std::string>>(int) const;
template std::vector<Uuid> Row::get<std::vector<Uuid>>(int) const;

// ---- Executor ------------------------------------------------------------------------------------

std::optional<Row> Executor::query_opt(std::string_view sql, const Params& params) {
    auto r = query(sql, params);
    // Rows after the first are ignored without an error; query_one is the strict variant.
    if (r.empty()) return std::nullopt;
    return r[0];
}

Row Executor::query_one(std::string_view sql, const Params& params) {
    auto r = query(sql, params);
    // Zero rows and two rows both throw. The check comes after the statement has run, so the
    // exception by itself does not undo what the statement changed.
    if (r.size() != 1) throw DbError(fmt::format("the statement gave {} rows where one was expected", r.size()));
    return r[0];
}

}  // namespace tarvenel::store::db
