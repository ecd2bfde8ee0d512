#pragma once
// Query strings read into the same record descriptions as JSON bodies (json::description<T>).
//
// The query is form-decoded ("+" is a blank, %XX a byte; a bad escape or invalid UTF-8 refuses
// it). Keys that T does not name are ignored; a named key given twice, a missing required member
// or a value that does not read as its member's type refuses the query. Every value is text: an
// empty value is the empty string for a text member and a fault for any other type, also for an
// optional one ("limit=" is not the same as leaving `limit` out).

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::http {

struct QueryError : std::exception {
    explicit QueryError(std::string cause) : cause(std::move(cause)) {}
    std::string cause;

    const char* what() const noexcept override { return cause.c_str(); }
    // 400 "Failed to deserialize query string: {cause}".
    Refusal refusal() const;
};

// Why a text does not read as a value.
struct TextError {
    std::string reason;
};

// How a type reads from text (a query value; also fit for a path segment). A type of one's own
// reads through `T parse_text(std::string_view, const T*)` beside it (found by argument-dependent
// lookup), throwing TextError.
template <class T>
struct FromText;

template <class T>
requires requires(std::string_view text) {
    { parse_text(text, static_cast<const T*>(nullptr)) } -> std::same_as<T>;
}
struct FromText<T> {
    static T parse(std::string_view text) { return parse_text(text, static_cast<const T*>(nullptr)); }
};

template <>
struct FromText<std::string> {
    // Refuses U+0000, which no text in the database may hold.
    static std::string parse(std::string_view text);
};

template <>
struct FromText<bool> {
    static bool parse(std::string_view text);
};

template <>
struct FromText<Uuid> {
    static Uuid parse(std::string_view text);
};

template <>
struct FromText<Instant> {
    static Instant parse(std::string_view text);
};

template <>
struct FromText<CalendarDate> {
    static CalendarDate parse(std::string_view text);
};

// Decimal with an optional sign ("+" too).
std::int64_t parse_signed_text(std::string_view text, std::int64_t min, std::int64_t max);
std::uint64_t parse_unsigned_text(std::string_view text, std::uint64_t max);

template <json::detail::Integer I>
struct FromText<I> {
    static I parse(std::string_view text) {
        if constexpr (std::is_signed_v<I>) {
            return static_cast<I>(
                parse_signed_text(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
        } else {
            return static_cast<I>(parse_unsigned_text(text, std::numeric_limits<I>::max()));
        }
    }
};

template <class X>
struct FromText<std::optional<X>> {
    static std::optional<X> parse(std::string_view text) { return FromText<X>::parse(text); }
};

namespace detail {
// Takes the next key=value pair off `rest`, decoded; false when none is left.
bool next_query_pair(std::string_view& rest, std::string& key, std::string& value);
}  // namespace detail

template <json::Described T>
T read_query(std::string_view raw_query) {
    T out{};
    std::array<bool, json::detail::field_count<T>> seen{};
    std::string key;
    std::string value;
    while (detail::next_query_pair(raw_query, key, value)) {
        json::detail::for_each_field<T>([&](const auto& field, auto index) {
            if (field.name != key) return;
            if (seen[index]) throw QueryError("duplicate field `" + key + "`");
            seen[index] = true;
            try {
                out.*field.member = FromText<typename std::remove_cvref_t<decltype(field)>::Member>::parse(value);
            } catch (const TextError& e) {
                throw QueryError(key + ": " + e.reason);
            }
        });
    }
    json::detail::for_each_field<T>([&](const auto& field, auto index) {
        using F = std::remove_cvref_t<decltype(field)>;
        if (seen[index]) return;
        if constexpr (F::presence == json::Presence::required) {
            throw QueryError("missing field `" + std::string(field.name) + "`");
        } else if constexpr (F::presence == json::Presence::optional) {
            out.*field.member = std::nullopt;
        } else if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(field.fallback)>, json::NoDefault>) {
            out.*field.member = field.fallback;
        }
    });
    return out;
}

}  // namespace tarvenel::store::http
