#pragma once
// What the store hands the gateway client: the store's fiscal profile and one sale document as
// loaded for fiscalisation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvenel/base/time.hpp"
#include "tarvenel/money/currency.hpp"
#include "tarvenel/money/money.hpp"

namespace tarvenel::mra {

// A secret text (the gateway key). It has no formatter and no stream output, so it cannot be
// logged by accident; its bytes are wiped when it is destroyed or overwritten.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret& other) : text_(other.text_) {}
    Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { wipe(); }

    // The clear text, for the one place that sends it.
    const std::string& reveal() const { return text_; }
    bool empty() const { return text_.empty(); }

  private:
    void wipe() noexcept;
    std::string text_;
};

enum class FiscalEnvironment : std::uint8_t { development, sandbox, production };

std::string_view to_string(FiscalEnvironment environment);
// Exact, case-sensitive: "development", "sandbox" or "production".
std::optional<FiscalEnvironment> parse_fiscal_environment(std::string_view text);

enum class VatTreatment : std::uint8_t { standard_rated, zero_rated, exempt, non_fiscal, exempt_body, out_of_scope };

// "standard rated", "zero rated", ...: the words of the rate-mismatch text.
std::string_view label(VatTreatment treatment);
// True for the two treatments that must carry a rate above 0 bps.
bool needs_positive_rate(VatTreatment treatment);

// The gateway's tax code for each treatment, indexed by VatTreatment.
struct TaxCodeTable {
    std::array<std::string, 6> codes;
    const std::string& code_for(VatTreatment treatment) const { return codes[static_cast<std::size_t>(treatment)]; }
    friend bool operator==(const TaxCodeTable&, const TaxCodeTable&) = default;
};

TaxCodeTable tax_codes_mra();
TaxCodeTable tax_codes_legacy();

// The seller exactly as the authority has it registered; never normalised.
struct Seller {
    std::string legal_name;
    std::string trade_name;
    std::string tan;
    std::string brn;
    std::string business_addr;
    std::string business_phone;
    std::string ebs_counter_no;
};

// Everything an operation that talks to the gateway needs. It holds the key, so it is never
// logged, answered or stored.
struct FiscalProfile {
    std::string endpoint;
    Secret api_key;
    Seller seller;
    TaxCodeTable tax_codes = tax_codes_mra();
    FiscalEnvironment environment = FiscalEnvironment::development;
};

enum class DocumentKind : std::uint8_t { invoice, debit_note, credit_note, proforma, training };

struct FiscalLine {
    std::string description;
    std::optional<std::string> sku;
    std::optional<std::string> product_code_mra;
    money::Money gross;     // VAT included, after the line's discount
    money::Money discount;  // reported beside the gross, not subtracted again
    std::string nature = "GOODS";
    std::int64_t qty_milli = 0;
    std::int32_t rate_bps = 0;
    VatTreatment treatment = VatTreatment::standard_rated;
};

struct Buyer {
    std::string name;
    std::optional<std::string> nic;
    std::optional<std::string> tan;
    std::optional<std::string> brn;
    std::optional<std::string> addr;
};

struct FiscalDocument {
    std::string number;
    std::string invoice_counter;
    std::vector<FiscalLine> lines;
    std::string tender_method = "cash";
    std::optional<std::string> cashier;
    std::optional<std::string> reason;
    std::optional<std::string> reference_number;
    std::optional<std::string> previous_note_hash;
    std::optional<Buyer> buyer;
    Instant issued_at{};
    DocumentKind kind = DocumentKind::invoice;
    money::Currency currency = money::Currency::MUR;
};

}  // namespace tarvenel::mra
