/*
 * Maps each currency to its ISO code and back through one table indexed by the enumerator's
 * ordinal.
 */
#include "tarvenel/money/currency.hpp"

namespace tarvenel::money {

namespace {
// Must keep the order of all_currencies, since parsing matches a code here and returns the
// currency at that index.
constexpr std::array<std::string_view, all_currencies.size()> codes = {"INR", "MUR", "EUR", "USD", "GBP", "ZAR"};
}

std::string_view to_string(Currency currency) noexcept {
    const auto index = static_cast<std::size_t>(currency);
    return index < codes.size() ? codes[index] : std::string_view{"???"};
}

std::optional<Currency> parse_currency(std::string_view code) noexcept {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == code) return all_currencies[i];
    }
    return std::nullopt;
}

}  // namespace tarvenel::money
