#pragma once
// The cash ledger: money a store spends or takes in other than by selling goods (rent, wages,
// commission, scrap), each entry numbered in its store's series of its direction, with its VAT,
// which the VAT return reads from here. An entry is written once and can then only be voided,
// once; mistakes are voided and entered again (a trigger of the table holds that).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::ledger {

// A direction is exactly "expense" or "income": bad_request "direction must be expense or income,
// not {}" naming what was sent.
void check_ledger_direction(std::string_view direction);

// ---- Writing an entry ---------------------------------------------------------------------------

struct SaveEntry {
    Uuid category_id;
    std::string direction;  // "expense" or "income", checked by the service to name what was sent
    CalendarDate entry_date;
    std::int64_t net_minor = 0;
    std::int64_t tax_minor = 0;
    std::string method = "cash";  // the database holds the five methods
    std::optional<std::string> reference;
    std::string description;
    std::optional<Uuid> supplier_id;
    std::optional<Uuid> customer_id;
    std::optional<std::string> actor;
};

constexpr auto json_record(const SaveEntry*) {
    return json::record(
        "SaveEntry", json::required("category_id", &SaveEntry::category_id),
        json::required("direction", &SaveEntry::direction), json::required("entry_date", &SaveEntry::entry_date),
        json::required("net_minor", &SaveEntry::net_minor), json::defaulted("tax_minor", &SaveEntry::tax_minor),
        json::defaulted("method", &SaveEntry::method), json::optional("reference", &SaveEntry::reference),
        json::defaulted("description", &SaveEntry::description), json::optional("supplier_id", &SaveEntry::supplier_id),
        json::optional("customer_id", &SaveEntry::customer_id), json::optional("actor", &SaveEntry::actor));
}

struct CreatedEntry {
    Uuid id;
    std::string number;
};

constexpr auto json_record(const CreatedEntry*) {
    return json::record("CreatedEntry", json::required("id", &CreatedEntry::id),
                        json::required("number", &CreatedEntry::number));
}

struct VoidEntry {
    std::string reason;
};

constexpr auto json_record(const VoidEntry*) {
    return json::record("VoidEntry", json::required("reason", &VoidEntry::reason));
}

// Checks the body, then in one transaction finds the store, the category and the party it names
// (each within the store's tenant), locks the store's row, numbers the entry in its store's series
// and writes it.
CreatedEntry record_ledger_entry(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                                 const SaveEntry& body);

// Sets the void time and the trimmed reason of an entry of `tenant_id` that is not void yet;
// another tenant's entry is answered as one that does not exist.
void mark_entry_void(db::Executor& db, const Uuid& tenant_id, const Uuid& id, const VoidEntry& body);

// ---- Reading the ledger -------------------------------------------------------------------------

struct LedgerQuery {
    std::string direction;
    std::optional<CalendarDate> from;
    std::optional<CalendarDate> to;
    std::optional<std::string> q;  // the list searches with it; the summary ignores it
};

constexpr auto json_record(const LedgerQuery*) {
    return json::record("LedgerQuery", json::required("direction", &LedgerQuery::direction),
                        json::optional("from", &LedgerQuery::from), json::optional("to", &LedgerQuery::to),
                        json::optional("q", &LedgerQuery::q));
}

struct CategoryQuery {
    std::string direction;
};

constexpr auto json_record(const CategoryQuery*) {
    return json::record("CategoryQuery", json::required("direction", &CategoryQuery::direction));
}

struct LedgerListing {
    Uuid id;
    std::string number;
    std::string direction;
    std::string category;
    CalendarDate entry_date;
    std::string description;
    std::optional<std::string> reference;
    std::optional<std::string> party;
    std::string currency;
    std::int64_t net_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::string method;
    std::optional<Instant> voided_at;
    std::optional<std::string> voided_reason;
};

constexpr auto json_record(const LedgerListing*) {
    return json::record(
        "LedgerListing", json::required("id", &LedgerListing::id), json::required("number", &LedgerListing::number),
        json::required("direction", &LedgerListing::direction), json::required("category", &LedgerListing::category),
        json::required("entry_date", &LedgerListing::entry_date),
        json::required("description", &LedgerListing::description),
        json::optional("reference", &LedgerListing::reference), json::optional("party", &LedgerListing::party),
        json::required("currency", &LedgerListing::currency), json::required("net_minor", &LedgerListing::net_minor),
        json::required("tax_minor", &LedgerListing::tax_minor),
        json::required("gross_minor", &LedgerListing::gross_minor), json::required("method", &LedgerListing::method),
        json::optional("voided_at", &LedgerListing::voided_at),
        json::optional("voided_reason", &LedgerListing::voided_reason));
}

struct LedgerCategory {
    Uuid id;
    std::string code;
    std::string name;
    std::string direction;
};

constexpr auto json_record(const LedgerCategory*) {
    return json::record("LedgerCategory", json::required("id", &LedgerCategory::id),
                        json::required("code", &LedgerCategory::code), json::required("name", &LedgerCategory::name),
                        json::required("direction", &LedgerCategory::direction));
}

struct LedgerSummaryLine {
    std::string category;
    std::int64_t entries = 0;
    std::int64_t net_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
};

constexpr auto json_record(const LedgerSummaryLine*) {
    return json::record("LedgerSummaryLine", json::required("category", &LedgerSummaryLine::category),
                        json::required("entries", &LedgerSummaryLine::entries),
                        json::required("net_minor", &LedgerSummaryLine::net_minor),
                        json::required("tax_minor", &LedgerSummaryLine::tax_minor),
                        json::required("gross_minor", &LedgerSummaryLine::gross_minor));
}

struct LedgerSummary {
    std::string currency;
    CalendarDate from;
    CalendarDate to;
    std::vector<LedgerSummaryLine> lines;
    std::int64_t net_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
};

constexpr auto json_record(const LedgerSummary*) {
    return json::record("LedgerSummary", json::required("currency", &LedgerSummary::currency),
                        json::required("from", &LedgerSummary::from), json::required("to", &LedgerSummary::to),
                        json::required("lines", &LedgerSummary::lines),
                        json::required("net_minor", &LedgerSummary::net_minor),
                        json::required("tax_minor", &LedgerSummary::tax_minor),
                        json::required("gross_minor", &LedgerSummary::gross_minor));
}

// The readers below find the store by its code within `tenant` (the signed-in person's).

// The store's date now in its own zone: not_found ("store", code) when no store has the code.
CalendarDate store_local_today_by_code(db::Executor& db, const std::optional<Uuid>& tenant,
                                       std::string_view store_code);

// The entries of one direction over the period, newest day first, at most 400.
std::vector<LedgerListing> load_ledger_entries(db::Executor& db, const std::optional<Uuid>& tenant,
                                               std::string_view store_code, const LedgerQuery& query);
// The active categories of one direction of the store's tenant, by name.
std::vector<LedgerCategory> load_ledger_categories(db::Executor& db, const std::optional<Uuid>& tenant,
                                                   std::string_view store_code, const CategoryQuery& query);
// The totals per category name over the period, voided entries left out.
LedgerSummary load_ledger_summary(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                                  const LedgerQuery& query);

}  // namespace tarvenel::store::ledger
