#pragma once
// How document numbers read: the bill prefix and padding of a store, each till's invoice series
// per fiscal year (which only ever moves up), and the tenant's formats for office documents
// (purchases, purchase returns, expenses, income), whose sequence is never stored but taken from
// the highest number already issued in the store.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "setup/provision.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::setup {

struct InvoiceFormat {
    std::string prefix;
    int32_t digits = 6;
    bool custom_prefix = false;
};

struct DocumentFormat {
    std::string document_type;
    std::string prefix;
    int32_t pad = 6;
    bool custom = false;
    int64_t next = 1;
    std::string preview;
};

struct TillSeries {
    std::string till_code;
    std::string till_name;
    std::string fiscal_year;
    int32_t next_sequence = 1;
    std::string preview;
};

struct NumberingSettings {
    std::string store_code;
    InvoiceFormat invoice;
    std::vector<DocumentFormat> formats;
    std::vector<TillSeries> series;
};

struct SaveInvoiceFormat {
    std::string prefix;
    int32_t digits = 0;
};

struct SaveFormat {
    std::string prefix;
    int32_t pad = 0;
};

struct RaiseSeries {
    std::string fiscal_year;
    int32_t next_sequence = 0;
};

// The format in force for one office document type.
struct NumberFormat {
    std::string prefix;
    int32_t pad = 6;
};

constexpr auto json_record(const InvoiceFormat*) {
    return json::record("InvoiceFormat", json::required("prefix", &InvoiceFormat::prefix),
                        json::required("digits", &InvoiceFormat::digits),
                        json::required("custom_prefix", &InvoiceFormat::custom_prefix));
}

constexpr auto json_record(const DocumentFormat*) {
    return json::record("DocumentFormat", json::required("document_type", &DocumentFormat::document_type),
                        json::required("prefix", &DocumentFormat::prefix), json::required("pad", &DocumentFormat::pad),
                        json::required("custom", &DocumentFormat::custom),
                        json::required("next", &DocumentFormat::next),
                        json::required("preview", &DocumentFormat::preview));
}

constexpr auto json_record(const TillSeries*) {
    return json::record(
        "TillSeries", json::required("till_code", &TillSeries::till_code),
        json::required("till_name", &TillSeries::till_name), json::required("fiscal_year", &TillSeries::fiscal_year),
        json::required("next_sequence", &TillSeries::next_sequence), json::required("preview", &TillSeries::preview));
}

constexpr auto json_record(const NumberingSettings*) {
    return json::record("NumberingSettings", json::required("store_code", &NumberingSettings::store_code),
                        json::required("invoice", &NumberingSettings::invoice),
                        json::required("formats", &NumberingSettings::formats),
                        json::required("series", &NumberingSettings::series));
}

constexpr auto json_record(const SaveInvoiceFormat*) {
    return json::record("SaveInvoiceFormat", json::defaulted("prefix", &SaveInvoiceFormat::prefix),
                        json::required("digits", &SaveInvoiceFormat::digits));
}

constexpr auto json_record(const SaveFormat*) {
    return json::record("SaveFormat", json::required("prefix", &SaveFormat::prefix),
                        json::required("pad", &SaveFormat::pad));
}

constexpr auto json_record(const RaiseSeries*) {
    return json::record("RaiseSeries", json::required("fiscal_year", &RaiseSeries::fiscal_year),
                        json::required("next_sequence", &RaiseSeries::next_sequence));
}

// The four office document types, in the order the numbering settings show them.
inline constexpr std::string_view OFFICE_DOCUMENT_TYPES[] = {"purchase", "purchase_return", "expense", "income"};

// "PO", "PR", "EXP", "INC"; "DOC" for any other text (compared whole, case-sensitively).
std::string_view default_prefix(std::string_view document_type);

// The tenant's format for the type, or the built-in default with a pad of 6. Runs on the caller's
// executor, so a document creator can pass its open transaction.
NumberFormat number_format_lookup(db::Executor& db, const Uuid& tenant_id, std::string_view document_type);

// Prefix, "-", store code, "-", the sequence zero-padded to `pad` digits (a longer one in full).
std::string format_office_number(std::string_view prefix, std::string_view store_code, int64_t sequence, int pad);
std::string format_office_number(const NumberFormat& format, std::string_view store_code, int64_t sequence);

// One more than the highest trailing run of digits among the store's numbers of that type, or 1.
// A type outside the four: not_found ("document type", type).
int64_t next_document_number(db::Executor& db, const Uuid& store_id, std::string_view document_type);

// Prefix and till code, "-", fiscal year, "-", the sequence padded to `digits` clamped to 4..6;
// a display of the shape, not a checked document number.
std::string bill_number_preview(std::string_view prefix, std::string_view till_code, std::string_view fiscal_year,
                                int64_t sequence, int digits);

namespace numbering {
// The store's bill prefix (its code, upper-cased, when it has none of its own) and digits.
InvoiceFormat invoice_format(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code);
}  // namespace numbering

InvoiceFormat store_invoice_format(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                   const SaveInvoiceFormat& body);
DocumentFormat store_number_format(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                   std::string_view document_type, const SaveFormat& body);
TillSeries raise_series(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                        std::string_view till_code, const RaiseSeries& body);
NumberingSettings load_numbering(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code);

}  // namespace tarvenel::store::setup
