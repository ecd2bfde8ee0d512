/*
 * Declares the two look-up lists of the back office, a store's documents and the state of its
 * tills, with the request and row types they use. A DocumentQuery is decoded from the request and
 * handed to load_documents, which returns DocumentListing rows; load_lanes needs only the store's
 * code and returns LaneStatus rows. The json_record beside each struct fixes its JSON keys and
 * which of them may be missing, so the struct, its record and the SELECT in the source file have
 * to change together.
 */
#pragma once
// The documents list and the lanes overview.

#include "reports/common.hpp"

namespace tarvenel::store::reports {

// ---- Documents list -------------------------------------------------------------------------------

struct DocumentQuery {
    // Compared exactly with the stored kind, such as "credit_note"; absent or empty means all
    // kinds.
    std::optional<std::string> kind;
    // Matched anywhere within the document's number, without regard to case; blank text lifts the
    // filter.
    std::optional<std::string> q;
    std::optional<std::int64_t> limit;
};

constexpr auto json_record(const DocumentQuery*) {
    return json::record("DocumentQuery", json::optional("kind", &DocumentQuery::kind),
                        json::optional("q", &DocumentQuery::q), json::optional("limit", &DocumentQuery::limit));
}

struct DocumentListing {
    std::string number;
    std::string kind;
    Instant issued_at;
    // The three amounts are in minor units as the document stores them; a credit note's are not
    // negated by the query.
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    // The display name of the cashier's user as it is now, not a copy from the time of sale; empty
    // when no user is joined.
    std::optional<std::string> cashier;
    std::optional<std::string> fiscal_state;
    std::optional<std::string> authority_ref;
    std::optional<std::string> failure_reason;
    // Also false when the document has no fiscal entry, so read it together with fiscal_state.
    bool held_by_authority = false;
    // The number, not the id, of the document that this one reverses.
    std::optional<std::string> reverses;
};

constexpr auto json_record(const DocumentListing*) {
    return json::record("DocumentListing", json::required("number", &DocumentListing::number),
                        json::required("kind", &DocumentListing::kind),
                        json::required("issued_at", &DocumentListing::issued_at),
                        json::required("taxable_minor", &DocumentListing::taxable_minor),
                        json::required("tax_minor", &DocumentListing::tax_minor),
                        json::required("gross_minor", &DocumentListing::gross_minor),
                        json::optional("cashier", &DocumentListing::cashier),
                        json::optional("fiscal_state", &DocumentListing::fiscal_state),
                        json::optional("authority_ref", &DocumentListing::authority_ref),
                        json::optional("failure_reason", &DocumentListing::failure_reason),
                        json::required("held_by_authority", &DocumentListing::held_by_authority),
                        json::optional("reverses", &DocumentListing::reverses));
}

// Newest first; `kind` bound as sent, `q` trimmed and folded into a substring pattern whose own
// "%" and "_" stay wildcards; `limit` 100 when absent, clamped to 1..500.
std::vector<DocumentListing> load_documents(db::Database& pool, const std::optional<Uuid>& tenant,
                                            std::string_view code, const DocumentQuery& query);

// ---- Lanes ----------------------------------------------------------------------------------------

struct LaneStatus {
    std::string till_code;
    std::optional<std::string> name;
    // This and the next two fields come from the till's open shift, and are empty while it has
    // none.
    std::optional<std::string> cashier;
    std::optional<Instant> opened_at;
    std::optional<std::int64_t> opening_float_minor;
    // Gross of the bills issued since the open shift began. Credit notes are neither counted nor
    // subtracted, and the opening float is not included.
    std::int64_t takings_minor = 0;
    std::int64_t bills = 0;
    std::int64_t unfiscalised = 0;
};

constexpr auto json_record(const LaneStatus*) {
    return json::record(
        "LaneStatus", json::required("till_code", &LaneStatus::till_code), json::optional("name", &LaneStatus::name),
        json::optional("cashier", &LaneStatus::cashier), json::optional("opened_at", &LaneStatus::opened_at),
        json::optional("opening_float_minor", &LaneStatus::opening_float_minor),
        json::required("takings_minor", &LaneStatus::takings_minor), json::required("bills", &LaneStatus::bills),
        json::required("unfiscalised", &LaneStatus::unfiscalised));
}

// Every till of the store, retired ones too, by code.
std::vector<LaneStatus> load_lanes(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code);

}  // namespace tarvenel::store::reports
