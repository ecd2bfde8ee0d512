#pragma once
// The business profile: what a shop prints about itself (names, address, contact lines, tagline,
// footer, receipt layout, bill-number shape, registrations, logo), assembled from the store, its
// tenant and its fiscal settings; the routes that read and save it and set or remove the logo;
// and the text cleaning that every typed shop text goes through.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "identity/session_check.hpp"
#include "setup/provision.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"

namespace tarvenel::store::setup {

struct Address {
    std::string line1;
    std::string line2;
    std::string city;
    std::string postcode;
};

// Which blocks a receipt prints; every flag defaults to on, so the empty object is a whole layout.
struct ReceiptLayout {
    bool logo = true;
    bool tagline = true;
    bool contact = true;
    bool cashier = true;
    bool time_of_day = true;
    bool item_tax_tags = true;
    bool tax_breakup = true;
    bool amount_in_words = true;
    bool payments = true;
    std::vector<std::string> terms;
};

struct Registration {
    std::string label;
    std::string value;
};

struct BusinessProfile {
    std::string store_code;
    std::string store_name;
    std::string legal_name;
    std::string trade_name;
    Address address;
    std::string phone;
    std::string email;
    std::string website;
    std::string tagline;
    std::vector<std::string> footer;
    ReceiptLayout layout;
    std::string invoice_prefix;
    int16_t invoice_digits = 6;
    std::vector<Registration> registrations;
    std::optional<std::string> logo_data_url;
    std::optional<Instant> logo_updated_at;
};

// The body of PUT /v1/stores/{code}/profile.
struct SaveBusiness {
    std::string store_name;
    std::string legal_name;
    std::string trade_name;
    Address address;
    std::string phone;
    std::string email;
    std::string website;
    std::string tagline;
    std::vector<std::string> footer;
    std::optional<ReceiptLayout> layout;
};

// The profile's texts are cut to their own lengths where they are kept (save_business_profile).
constexpr auto json_record(const Address*) {
    return json::record("Address", json::defaulted("line1", &Address::line1).unbounded(),
                        json::defaulted("line2", &Address::line2).unbounded(),
                        json::defaulted("city", &Address::city).unbounded(),
                        json::defaulted("postcode", &Address::postcode).unbounded());
}

constexpr auto json_record(const ReceiptLayout*) {
    return json::record("ReceiptLayout", json::defaulted("logo", &ReceiptLayout::logo, true),
                        json::defaulted("tagline", &ReceiptLayout::tagline, true),
                        json::defaulted("contact", &ReceiptLayout::contact, true),
                        json::defaulted("cashier", &ReceiptLayout::cashier, true),
                        json::defaulted("time_of_day", &ReceiptLayout::time_of_day, true),
                        json::defaulted("item_tax_tags", &ReceiptLayout::item_tax_tags, true),
                        json::defaulted("tax_breakup", &ReceiptLayout::tax_breakup, true),
                        json::defaulted("amount_in_words", &ReceiptLayout::amount_in_words, true),
                        json::defaulted("payments", &ReceiptLayout::payments, true),
                        json::defaulted("terms", &ReceiptLayout::terms).unbounded());
}

constexpr auto json_record(const Registration*) {
    return json::record("Registration", json::required("label", &Registration::label),
                        json::required("value", &Registration::value));
}

constexpr auto json_record(const BusinessProfile*) {
    return json::record(
        "BusinessProfile", json::required("store_code", &BusinessProfile::store_code),
        json::required("store_name", &BusinessProfile::store_name),
        json::required("legal_name", &BusinessProfile::legal_name),
        json::required("trade_name", &BusinessProfile::trade_name),
        json::required("address", &BusinessProfile::address), json::required("phone", &BusinessProfile::phone),
        json::required("email", &BusinessProfile::email), json::required("website", &BusinessProfile::website),
        json::required("tagline", &BusinessProfile::tagline), json::required("footer", &BusinessProfile::footer),
        json::required("layout", &BusinessProfile::layout),
        json::required("invoice_prefix", &BusinessProfile::invoice_prefix),
        json::required("invoice_digits", &BusinessProfile::invoice_digits),
        json::required("registrations", &BusinessProfile::registrations),
        json::optional("logo_data_url", &BusinessProfile::logo_data_url),
        json::optional("logo_updated_at", &BusinessProfile::logo_updated_at));
}

constexpr auto json_record(const SaveBusiness*) {
    return json::record(
        "SaveBusiness", json::required("store_name", &SaveBusiness::store_name).unbounded(),
        json::required("legal_name", &SaveBusiness::legal_name).unbounded(),
        json::defaulted("trade_name", &SaveBusiness::trade_name).unbounded(),
        json::defaulted("address", &SaveBusiness::address), json::defaulted("phone", &SaveBusiness::phone).unbounded(),
        json::defaulted("email", &SaveBusiness::email).unbounded(),
        json::defaulted("website", &SaveBusiness::website).unbounded(),
        json::defaulted("tagline", &SaveBusiness::tagline).unbounded(),
        json::defaulted("footer", &SaveBusiness::footer).unbounded(), json::optional("layout", &SaveBusiness::layout));
}

// ---- Text cleaning ------------------------------------------------------------------------------

// Every run of Unicode white space becomes one space, white space at both ends goes, then the
// text is cut to its first `limit` characters (scalar values, not bytes).
std::string clean_text(std::string_view text, std::size_t limit);
// Each line cleaned to 48 characters, empty ones dropped, at most the first six kept.
std::vector<std::string> clean_text_list(const std::vector<std::string>& lines);
// The object that store.address holds: line1, line2, city, postcode, in that order.
nlohmann::ordered_json address_to_json(const Address& address);
// Empty is fine; otherwise it needs an at sign and a full stop and no space. Throws bad_request
// "'{}' is not an email address" with the text.
void check_email(const std::string& cleaned);

// ---- The profile --------------------------------------------------------------------------------

// The stored layout as the receipt reads it: any key of the wrong type discards the whole stored
// layout for the default one.
ReceiptLayout read_receipt_layout(const nlohmann::json& stored);
nlohmann::ordered_json layout_to_json(const ReceiptLayout& layout);

// One query over store, tenant and fiscal settings; not_found ("store", code) without a store.
BusinessProfile load_business_profile(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code);
nlohmann::ordered_json write_business_profile(const BusinessProfile& profile);

// PUT /v1/stores/{code}/profile: cleans and checks every text, then writes the store, the tenant
// and the audit event in one transaction and answers the profile as it now reads.
BusinessProfile update_business_profile(db::Database& pool, const Session& session, std::string_view code,
                                        const SaveBusiness& body);

// The "image/png" or "image/jpeg" of a logo by its leading bytes, after the 512 KiB rule.
// Throws bad_request with the size or the type text.
std::string_view sniff_logo(std::string_view bytes);
inline constexpr std::size_t LOGO_LIMIT = 512 * 1024;

BusinessProfile replace_store_logo(db::Database& pool, const Session& session, std::string_view code,
                                   std::string_view bytes);
// The stored logo's bytes; not_found "store" or "logo".
struct StoreLogo {
    std::string bytes;
    std::string mime;
    std::optional<Instant> updated_at;
};
StoreLogo load_store_logo(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code);
BusinessProfile remove_store_logo(db::Database& pool, const Session& session, std::string_view code);

}  // namespace tarvenel::store::setup
