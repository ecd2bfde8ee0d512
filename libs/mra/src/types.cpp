/*
 * Holds the Secret type's assignment and erasure, and the fixed text and code tables for
 * environments and VAT treatments. Both assignments go through wipe(), so an old value is
 * overwritten before its buffer is reused or freed.
 */
#include "tarvenel/mra/types.hpp"

#include <string.h>

#include <array>

namespace tarvenel::mra {

Secret& Secret::operator=(const Secret& other) {
    // Without this check, self-assignment would wipe the value it is about to copy.
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        // A moved-from short string can still hold its characters in its inline buffer.
        other.wipe();
    }
    return *this;
}

void Secret::wipe() noexcept {
    // The whole capacity: a shorter value may have left bytes of a longer one behind.
    text_.resize(text_.capacity());
    // Unlike memset, this is not optimised away when the buffer is not read again.
    explicit_bzero(text_.data(), text_.size());
    text_.clear();
}

namespace {
// Indexed by enumerator value, so the order must follow FiscalEnvironment.
constexpr std::array<std::string_view, 3> ENVIRONMENTS = {"development", "sandbox", "production"};
constexpr std::array<std::string_view, 6> TREATMENT_LABELS = {"standard rated", "zero rated",  "exempt",
                                                              "non fiscal",     "exempt body", "out of scope"};
}  // namespace

std::string_view to_string(FiscalEnvironment environment) {
    return ENVIRONMENTS[static_cast<std::size_t>(environment)];
}

std::optional<FiscalEnvironment> parse_fiscal_environment(std::string_view text) {
    for (std::size_t i = 0; i < ENVIRONMENTS.size(); ++i) {
        if (ENVIRONMENTS[i] == text) return static_cast<FiscalEnvironment>(i);
    }
    return std::nullopt;
}

std::string_view label(VatTreatment treatment) { return TREATMENT_LABELS[static_cast<std::size_t>(treatment)]; }

bool needs_positive_rate(VatTreatment treatment) {
    return treatment == VatTreatment::standard_rated || treatment == VatTreatment::exempt_body;
}

TaxCodeTable tax_codes_mra() { return {{"TC01", "TC02", "TC03", "TC04", "TC05", "TC06"}}; }

// Differs from tax_codes_mra in having the first two codes exchanged.
TaxCodeTable tax_codes_legacy() { return {{"TC02", "TC01", "TC03", "TC04", "TC05", "TC06"}}; }

}  // namespace tarvenel::mra
