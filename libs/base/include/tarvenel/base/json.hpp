#pragma once
// Strict JSON reading of request bodies into typed records, and writing of records.
//
// A record describes its members once, in their declared order, with a function beside the type
// (in the type's own namespace, where argument-dependent lookup finds it):
//
//   constexpr auto json_record(const TaxSubmission*) {
//       return json::record("TaxSubmission",
//                           json::required("component", &TaxSubmission::component),
//                           json::required("rate_bps", &TaxSubmission::rate_bps),
//                           json::defaulted("amount_minor", &TaxSubmission::amount_minor, std::int64_t{0}));
//   }
//
// The reader takes the record as an object, members in any order and unknown ones skipped, or as
// an array of its values in declared order (`.object_only()` on the description turns that off).
// A member may also come under other names (`.aliases(ALIASES)` with a std::array of
// {alias, member name} pairs); two names of one member in a body are a repeated member. A fault
// names what was found and what was expected, prefixed with the member path
// ("lines[0].qty_milli: ").
//
// A type of one's own that is not a record (a code read from a string, say) is read by
// `T json_read(json::Reader&, const T*)`, found the same way.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel {

// A request input that could not be read: the HTTP status and the plain-text body.
struct Refusal {
    int status;
    std::string body;
};

namespace json {

// ---- Record descriptions ------------------------------------------------------------------------

enum class Presence {
    required,   // present and, for every type but a free-form JSON value, not null
    optional,   // a std::optional member: absent and null both give no value
    defaulted,  // absent gives the default; null is a type fault
};

struct NoDefault {};

// Bounds that no shop meets: for the texts kept in indexes, for names, for every other text
// unless its record says otherwise beside the field, and for free text.
inline constexpr std::size_t CODE_CHARS = 64;
inline constexpr std::size_t NAME_CHARS = 200;
inline constexpr std::size_t TEXT_CHARS = 500;
inline constexpr std::size_t FREE_TEXT_CHARS = 2000;

template <Presence P, class C, class M, class D = NoDefault>
struct Field {
    static constexpr Presence presence = P;
    using Member = M;
    std::string_view name;
    M C::*member;
    D fallback{};
    // The most characters a text member (or each text of a list of them) may hold, TEXT_CHARS
    // unless the record says otherwise; 0: no bound. Other members have none. A longer text is
    // refused (400) before it reaches a statement, naming the member and the bound, so no text a
    // body carries is kept at whatever length it was sent.
    std::size_t max_chars = TEXT_CHARS;
    // Written only when it holds a value: an absent optional member is left out of the object
    // instead of written as null. Reading is the same either way.
    bool omit_absent = false;

    constexpr Field at_most(std::size_t chars) const {
        Field f = *this;
        f.max_chars = chars;
        return f;
    }
    // For the texts that the reader does not bound, each for a reason the record gives beside it:
    // those that the service cuts to a length of its own, or refuses past one with its own text,
    // and those that another system writes (a gateway's QR code, a token), whose length is theirs.
    constexpr Field unbounded() const { return at_most(0); }
    constexpr Field omit_when_absent() const {
        static_assert(P == Presence::optional, "only an optional member can be absent");
        Field f = *this;
        f.omit_absent = true;
        return f;
    }
};

template <class C, class M>
constexpr Field<Presence::required, C, M> required(std::string_view name, M C::*member) {
    return {name, member};
}

template <class C, class M>
constexpr Field<Presence::optional, C, std::optional<M>> optional(std::string_view name, std::optional<M> C::*member) {
    return {name, member};
}

// Without a fallback an absent member keeps the value it has in a value-initialised record.
template <class C, class M>
constexpr Field<Presence::defaulted, C, M> defaulted(std::string_view name, M C::*member) {
    return {name, member};
}

template <class C, class M, class D>
constexpr Field<Presence::defaulted, C, M, D> defaulted(std::string_view name, M C::*member, D fallback) {
    return {name, member, fallback};
}

using Alias = std::pair<std::string_view, std::string_view>;  // the alias, then the member's name

// What json_record answers: the record's name, its fields, and how it may be written.
template <class Fields, std::size_t AliasCount = 0>
struct Description {
    std::string_view name;
    Fields fields;
    bool array_form = true;
    std::array<Alias, AliasCount> alias_list{};

    constexpr Description object_only() const {
        Description d = *this;
        d.array_form = false;
        return d;
    }
    template <std::size_t N>
    constexpr Description<Fields, N> aliases(const std::array<Alias, N>& list) const {
        return {name, fields, array_form, list};
    }
};

template <class... F>
constexpr Description<std::tuple<F...>> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>(fields...)};
}

template <class T>
concept Described = requires {
    json_record(static_cast<const T*>(nullptr));
};

// The description of T, evaluated once.
template <Described T>
inline constexpr auto description = json_record(static_cast<const T*>(nullptr));

// ---- Reading ------------------------------------------------------------------------------------

enum class ErrorKind {
    syntax,    // not well-formed JSON, or more than white space after the value: 400
    data,      // well-formed but not the expected shape, type or range: 422
    too_long,  // a text past its member's bound: 400
};

struct ReadError : std::exception {
    ReadError(ErrorKind kind, std::string cause) : kind(kind), cause(std::move(cause)) {}
    ErrorKind kind;
    std::string cause;  // located, ends in " at line {} column {}"

    const char* what() const noexcept override { return cause.c_str(); }
    int status() const { return kind == ErrorKind::data ? 422 : 400; }
    // The whole plain-text answer, "Failed to parse the request body as JSON: ..." or
    // "Failed to deserialize the JSON body into the target type: ...".
    Refusal refusal() const;
};

// A pull parser over one JSON text. Lines and columns are 1-based and count bytes; a fault is
// placed at the last byte read (syntax faults about the next byte, at that byte).
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    enum class Next { null, boolean, number, string, array, object, end, other };
    // Skips white space and tells what the next value starts with.
    Next peek();

    // Scalars: each reads a value of its JSON type or fails with an invalid-type fault.
    // Texts, here and in read_any, never hold U+0000: the database cannot keep it, so it is an
    // invalid value (422) rather than a failed statement.
    std::string read_string(std::string_view expected = "a string");
    // A string with any character, U+0000 included: PINs and passwords, which are only hashed.
    std::string read_secret(std::string_view expected = "a string");
    bool read_bool();
    std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
    std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
    Uuid read_uuid();
    Instant read_instant();
    // The same to the nanosecond, for instants of other systems that keep them so.
    NanoInstant read_nano_instant();
    // A string that must be one of `codes`; gives its index.
    std::size_t read_code(std::span<const std::string_view> codes);
    // Any well-formed value, kept as it is (of a repeated name the last one stays).
    nlohmann::json read_any();
    nlohmann::ordered_json read_any_ordered();
    // Reads any well-formed value and drops it.
    void skip_value();
    // Consumes a null if one comes next.
    bool skip_null();

    // Composite values. The caller has checked peek() before begin_*.
    struct Cursor {
        bool first = true;
    };
    Cursor begin_object();
    // The next member's name (the colon is left for read_colon), or false after the closing brace.
    bool next_key(Cursor& c, std::string& key);
    void read_colon();
    Cursor begin_array();
    // True when another element follows; false after the closing bracket.
    bool next_element(Cursor& c);
    // The array must close here: another element is a syntax fault.
    void end_array(Cursor& c);

    // The location of the value being read, for fault messages.
    class [[nodiscard]] PathGuard {
      public:
        explicit PathGuard(Reader& r) : r_(r) {}
        PathGuard(const PathGuard&) = delete;
        PathGuard& operator=(const PathGuard&) = delete;
        ~PathGuard() { r_.path_.pop_back(); }

      private:
        Reader& r_;
    };
    PathGuard enter(std::string_view key);
    PathGuard enter(std::size_t index);

    // Data faults, placed at the last byte read.
    [[noreturn]] void invalid_type(std::string_view expected);  // reads the next value to name it
    [[noreturn]] void invalid_value(std::string_view unexpected, std::string_view expected);
    [[noreturn]] void unknown_variant(std::string_view got, std::span<const std::string_view> codes);
    [[noreturn]] void missing_field(std::string_view name);
    [[noreturn]] void duplicate_field(std::string_view name);
    [[noreturn]] void invalid_length(std::size_t count, std::string_view expected);
    [[noreturn]] void fail(std::string_view message);
    // A text of more than `max_chars` characters (UTF-8 code points) is refused as too long.
    void check_length(std::string_view text, std::size_t max_chars);

    // Only white space may follow the value.
    void finish();

    // `string "text"`, as the faults name a string value.
    static std::string describe_string(std::string_view s);
    // What a text with U+0000 in it was expected to be.
    static constexpr std::string_view NO_NUL = "a string without NUL characters (U+0000)";

  private:
    struct Segment {
        std::string key;
        std::size_t index = 0;
        bool is_index = false;
    };
    struct Number {
        enum Kind { unsigned_integer, signed_integer, floating } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };

    int peek_byte();
    void skip_white_space();
    void parse_ident(std::string_view rest);
    Number parse_number();
    void parse_string(std::string& out);
    void parse_escape(std::string& out);
    unsigned parse_hex4();
    void descend();
    void refuse_nul(std::string_view text);
    template <class J>
    J read_any_as();
    static std::string describe_number(const Number& n);

    [[noreturn]] void raise(ErrorKind kind, std::string_view message, std::size_t index);
    [[noreturn]] void syntax_here(std::string_view message);  // at the last byte read
    [[noreturn]] void syntax_next(std::string_view message);  // at the next byte
    [[noreturn]] void data_here(std::string_view message);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<Segment> path_;
    std::string scratch_;
};

// How a type is read. Specialize with `static T read(Reader&)` for types of your own, for
// example a code that reads from a string through Reader::read_code.
template <class T>
struct Value;

template <>
struct Value<std::string> {
    static std::string read(Reader& r) { return r.read_string(); }
};

// A text read as sent, any character included (see Reader::read_secret).
struct SecretText : std::string {
    using std::string::string;
    SecretText(std::string text) : std::string(std::move(text)) {}
};

template <>
struct Value<SecretText> {
    static SecretText read(Reader& r) { return r.read_secret(); }
};

template <>
struct Value<bool> {
    static bool read(Reader& r) { return r.read_bool(); }
};

namespace detail {
template <class I>
concept Integer = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t> &&
                  !std::same_as<I, char16_t> && !std::same_as<I, char32_t> && !std::same_as<I, wchar_t>;

template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}
}  // namespace detail

template <detail::Integer I>
struct Value<I> {
    static I read(Reader& r) {
        if constexpr (std::is_signed_v<I>) {
            return static_cast<I>(
                r.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), detail::integer_name<I>()));
        } else {
            return static_cast<I>(r.read_unsigned(std::numeric_limits<I>::max(), detail::integer_name<I>()));
        }
    }
};

template <>
struct Value<Uuid> {
    static Uuid read(Reader& r) { return r.read_uuid(); }
};

template <>
struct Value<Instant> {
    static Instant read(Reader& r) { return r.read_instant(); }
};

template <>
struct Value<NanoInstant> {
    static NanoInstant read(Reader& r) { return r.read_nano_instant(); }
};

template <>
struct Value<nlohmann::json> {
    static nlohmann::json read(Reader& r) { return r.read_any(); }
};

template <>
struct Value<nlohmann::ordered_json> {
    static nlohmann::ordered_json read(Reader& r) { return r.read_any_ordered(); }
};

template <class X>
struct Value<std::optional<X>> {
    static std::optional<X> read(Reader& r) {
        if (r.skip_null()) return std::nullopt;
        return Value<X>::read(r);
    }
};

template <class X>
struct Value<std::vector<X>> {
    static std::vector<X> read(Reader& r) {
        if (r.peek() != Reader::Next::array) r.invalid_type("a sequence");
        std::vector<X> out;
        auto c = r.begin_array();
        while (r.next_element(c)) {
            auto at = r.enter(out.size());
            out.push_back(Value<X>::read(r));
        }
        return out;
    }
};

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(description<T>.fields)>>;

// The member name that a key of a body stands for: the key itself unless the record lists it as
// an alias.
template <class T>
constexpr std::string_view member_name(std::string_view key) {
    for (const auto& [alias, member] : description<T>.alias_list) {
        if (key == alias) return member;
    }
    return key;
}

// Calls f(field, index) for each field, in order.
template <class T, class F>
void for_each_field(F&& f) {
    const auto& fields = description<T>.fields;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(fields), std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<field_count<T>>{});
}

template <class T, class F>
void apply_absent(const F& field, T& out, Reader& r, bool object_form, std::size_t count) {
    if constexpr (F::presence == Presence::required) {
        if (object_form) r.missing_field(field.name);
        r.invalid_length(count, std::string("struct ") + std::string(description<T>.name) + " with " +
                                    std::to_string(field_count<T>) + " elements");
    } else if constexpr (F::presence == Presence::optional) {
        out.*field.member = std::nullopt;
    } else if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(field.fallback)>, NoDefault>) {
        out.*field.member = field.fallback;
    }
}

// A text member, an optional one, or a list of texts, unless the field is unbounded; other members
// have no bound.
template <class F, class M>
void check_bound(Reader& r, const F& field, const M& value) {
    if (field.max_chars == 0) return;
    if constexpr (std::is_same_v<M, std::string>) {
        r.check_length(value, field.max_chars);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (value) r.check_length(*value, field.max_chars);
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto at = r.enter(i);
            r.check_length(value[i], field.max_chars);
        }
    }
}

template <class T>
T read_record(Reader& r) {
    constexpr std::size_t n = field_count<T>;
    T out{};
    std::array<bool, n> seen{};
    const Reader::Next next = r.peek();
    if (next == Reader::Next::object) {
        auto c = r.begin_object();
        std::string key;
        while (r.next_key(c, key)) {
            const std::string_view name = member_name<T>(key);
            bool known = false;
            for_each_field<T>([&](const auto& field, auto index) {
                if (known || field.name != name) return;
                known = true;
                if (seen[index]) r.duplicate_field(field.name);
                seen[index] = true;
                r.read_colon();
                auto at = r.enter(field.name);
                out.*field.member = Value<typename std::remove_cvref_t<decltype(field)>::Member>::read(r);
                check_bound(r, field, out.*field.member);
            });
            if (!known) {
                r.read_colon();
                auto at = r.enter(key);
                r.skip_value();
            }
        }
        for_each_field<T>([&](const auto& field, auto index) {
            if (!seen[index]) apply_absent(field, out, r, true, 0);
        });
        return out;
    }
    if (next == Reader::Next::array && description<T>.array_form) {
        auto c = r.begin_array();
        std::size_t count = 0;
        bool ended = false;
        for_each_field<T>([&](const auto& field, auto index) {
            if (ended) return;
            if (!r.next_element(c)) {
                ended = true;
                return;
            }
            auto at = r.enter(count);
            out.*field.member = Value<typename std::remove_cvref_t<decltype(field)>::Member>::read(r);
            check_bound(r, field, out.*field.member);
            seen[index] = true;
            ++count;
        });
        if (!ended) r.end_array(c);
        for_each_field<T>([&](const auto& field, auto index) {
            if (!seen[index]) apply_absent(field, out, r, false, count);
        });
        return out;
    }
    r.invalid_type(std::string("struct ") + std::string(description<T>.name));
}

}  // namespace detail

template <Described T>
struct Value<T> {
    static T read(Reader& r) { return detail::read_record<T>(r); }
};

template <class T>
requires requires(Reader& r) {
    { json_read(r, static_cast<const T*>(nullptr)) } -> std::same_as<T>;
}
struct Value<T> {
    static T read(Reader& r) { return json_read(r, static_cast<const T*>(nullptr)); }
};

// ---- Writing ------------------------------------------------------------------------------------

namespace detail {
template <class X>
constexpr bool is_optional = false;
template <class X>
constexpr bool is_optional<std::optional<X>> = true;
template <class X>
constexpr bool is_vector = false;
template <class X>
constexpr bool is_vector<std::vector<X>> = true;
}  // namespace detail

// A value as JSON of kind J (nlohmann::json or nlohmann::ordered_json). Records become objects
// with their members in declared order (absent optionals as null, or left out where the field
// says omit_when_absent); Uuid and Instant become text.
template <class J, class X>
J to_value(const X& x) {
    if constexpr (Described<X>) {
        J obj = J::object();
        detail::for_each_field<X>([&](const auto& field, auto) {
            const auto& member = x.*field.member;
            if constexpr (detail::is_optional<std::remove_cvref_t<decltype(member)>>) {
                if (field.omit_absent && !member) return;
            }
            obj[std::string(field.name)] = to_value<J>(member);
        });
        return obj;
    } else if constexpr (detail::is_optional<X>) {
        return x ? to_value<J>(*x) : J(nullptr);
    } else if constexpr (detail::is_vector<X>) {
        J arr = J::array();
        for (const auto& e : x) arr.push_back(to_value<J>(e));
        return arr;
    } else if constexpr (std::is_same_v<X, Uuid>) {
        return J(x.str());
    } else if constexpr (std::is_same_v<X, Instant> || std::is_same_v<X, NanoInstant>) {
        return J(to_rfc3339(x));
    } else {
        return J(x);
    }
}

// A record as an object with its declared member order.
template <Described T>
nlohmann::ordered_json write(const T& record) {
    return to_value<nlohmann::ordered_json>(record);
}

}  // namespace json

// Reads a whole request body as T; throws json::ReadError.
template <class T>
T read_json(std::string_view body) {
    json::Reader r(body);
    T value = json::Value<T>::read(r);
    r.finish();
    return value;
}

// "unknown variant `x`, expected one of `a`, `b`"
std::string unknown_variant_message(std::string_view got, std::span<const std::string_view> codes);

// Uuid in nlohmann values, as lower-case text.
void to_json(nlohmann::json& j, const Uuid& u);
void to_json(nlohmann::ordered_json& j, const Uuid& u);
void from_json(const nlohmann::json& j, Uuid& u);
void from_json(const nlohmann::ordered_json& j, Uuid& u);

}  // namespace tarvenel

// Instant in nlohmann values, as RFC 3339 text in UTC.
template <>
struct nlohmann::adl_serializer<tarvenel::Instant> {
    static void to_json(nlohmann::json& j, const tarvenel::Instant& t);
    static void to_json(nlohmann::ordered_json& j, const tarvenel::Instant& t);
    static void from_json(const nlohmann::json& j, tarvenel::Instant& t);
    static void from_json(const nlohmann::ordered_json& j, tarvenel::Instant& t);
};
