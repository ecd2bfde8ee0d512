#pragma once
// UUIDs: time-ordered ids for new rows (version 7), name-based ids (version 5), and the text form.

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvenel {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static constexpr Uuid nil() { return Uuid{}; }

    // A new time-ordered id: 48 bits of Unix milliseconds, then a process-wide counter and random
    // bits. Ids made in one process strictly increase, across threads and even when the system
    // clock steps back.
    static Uuid v7();

    // The name-based id of `name` in the namespace `ns` (SHA-1).
    static Uuid v5(const Uuid& ns, std::string_view name);

    // The 36-character hyphenated form or 32 bare hexadecimal digits, in either case.
    static std::optional<Uuid> parse(std::string_view text);

    // Lower-case hyphenated form.
    std::string str() const;

    bool is_nil() const { return *this == Uuid{}; }
    int version() const { return bytes[6] >> 4; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace tarvenel

template <>
struct std::hash<tarvenel::Uuid> {
    std::size_t operator()(const tarvenel::Uuid& u) const noexcept;
};

template <>
struct fmt::formatter<tarvenel::Uuid> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const tarvenel::Uuid& u, FormatContext& ctx) const -> decltype(ctx.out()) {
        return fmt::formatter<std::string_view>::format(u.str(), ctx);
    }
};
