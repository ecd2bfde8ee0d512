#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvenel::money {

// The ordinal is stored in one byte and is the order in which currencies are listed; append only.
enum class Currency : std::uint8_t { INR, MUR, EUR, USD, GBP, ZAR };

inline constexpr std::array<Currency, 6> all_currencies = {Currency::INR, Currency::MUR, Currency::EUR,
                                                           Currency::USD, Currency::GBP, Currency::ZAR};

// The ISO 4217 code, upper case.
std::string_view to_string(Currency currency) noexcept;

// Exact codes only: "inr" or " INR" are not currencies.
std::optional<Currency> parse_currency(std::string_view code) noexcept;

}  // namespace tarvenel::money

template <>
struct fmt::formatter<tarvenel::money::Currency> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(tarvenel::money::Currency currency, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(tarvenel::money::to_string(currency), ctx);
    }
};
