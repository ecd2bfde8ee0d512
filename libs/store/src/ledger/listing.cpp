// Reading the ledger: the list of one direction's entries with a text search, the categories an
// entry form offers, and the totals per category. Each statement runs on its own.

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "ledger/ledger.hpp"
#include "tarvenel/money/money.hpp"
#include "tarvenel/text/search.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::ledger {

namespace {

// The date is taken from the store's own wall clock, not the server's: at 23:30 UTC on 31 March, a
// store two hours ahead is already on 1 April. A null tenant switches the tenant condition off,
// leaving the code alone to pick the store.
constexpr std::string_view LOCAL_TODAY_BY_CODE =
    "SELECT to_char((now() AT TIME ZONE s.timezone)::date, 'YYYY-MM-DD') FROM store s WHERE s.code = $1 "
    "AND ($2::uuid IS NULL OR s.tenant_id = $2) LIMIT 1";

// The search pattern is the typed text folded and wrapped in "%": its own "%" and "_" stay
// wildcards, which is what staff who type them mean.
constexpr std::string_view LIST_ENTRIES = R"(
SELECT e.id, e.number, e.direction, c.name AS category, to_char(e.entry_date, 'YYYY-MM-DD') AS entry_date,
       e.description, e.reference, COALESCE(sup.name, cus.name) AS party, e.currency,
       e.net_minor, e.tax_minor, e.gross_minor, e.method, e.voided_at, e.voided_reason
  FROM ledger_entry e
  JOIN ledger_category c ON c.id = e.category_id
  JOIN store s ON s.id = e.store_id
  LEFT JOIN supplier sup ON sup.id = e.supplier_id
  LEFT JOIN customer cus ON cus.id = e.customer_id
 WHERE s.code = $1 AND e.direction = $2 AND ($6::uuid IS NULL OR s.tenant_id = $6)
   AND e.entry_date BETWEEN $3::date AND $4::date
   AND ($5::text IS NULL
        OR tarvenel_fold(e.description) LIKE $5
        OR tarvenel_fold(e.number) LIKE $5
        OR tarvenel_fold(COALESCE(e.reference, '')) LIKE $5)
 ORDER BY e.entry_date DESC, e.number DESC
 LIMIT 400)";

// Categories belong to the tenant, so the store is joined only to get from its code to that
// tenant. A code that matches no store gives no rows rather than an error.
constexpr std::string_view LIST_CATEGORIES = R"(
SELECT c.id, c.code, c.name, c.direction
  FROM ledger_category c
  JOIN store s ON s.tenant_id = c.tenant_id
 WHERE s.code = $1 AND c.direction = $2 AND c.active AND ($3::uuid IS NULL OR s.tenant_id = $3)
 ORDER BY c.name)";

// The currency is read apart from the sums so that a period without entries still has one to
// report.
constexpr std::string_view BASE_CURRENCY_BY_CODE =
    "SELECT t.base_currency FROM store s JOIN tenant t ON t.id = s.tenant_id WHERE s.code = $1 "
    "AND ($2::uuid IS NULL OR s.tenant_id = $2) LIMIT 1";

// The database sums in numeric and refuses a total beyond 64 bits when it casts it back.
constexpr std::string_view SUMMARY_LINES = R"(
SELECT c.name AS category, count(*)::bigint AS entries,
       sum(e.net_minor)::bigint AS net,
       sum(e.tax_minor)::bigint AS tax,
       sum(e.gross_minor)::bigint AS gross
  FROM ledger_entry e
  JOIN ledger_category c ON c.id = e.category_id
  JOIN store s ON s.id = e.store_id
 WHERE s.code = $1 AND e.direction = $2 AND ($5::uuid IS NULL OR s.tenant_id = $5)
   AND e.entry_date BETWEEN $3::date AND $4::date
   AND e.voided_at IS NULL
 GROUP BY c.name
 ORDER BY gross DESC)";

// How many days before `to` a period without `from` starts: 91 days with both ends.
constexpr std::int64_t DEFAULT_DAYS_BACK = 90;

// Both ends belong to the period, as the BETWEEN in the statements counts them; equal dates mean
// one day.
struct Period {
    CalendarDate from;
    CalendarDate to;
};

// The direction test, then `to` (the store's today when absent, which is where an unknown code
// answers 404), then `from`. A `from` after `to` stays: the period then holds no day.
Period ledger_period(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                     const LedgerQuery& query) {
    // Tested before any query, so a wrong direction is answered as such even when the store code
    // is unknown too.
    check_ledger_direction(query.direction);
    // A given `to` skips the store lookup, so callers cannot count on this function to have found
    // the store.
    const CalendarDate to = query.to ? *query.to : store_local_today_by_code(db, tenant, store_code);
    if (query.from) return {*query.from, to};
    // Counting back 90 days from 2024-03-31 gives 2024-01-01, which is 91 days with both ends.
    const auto from = add_days(to, -DEFAULT_DAYS_BACK);
    if (!from) throw ApiError::bad_request("the period cannot start before the year 1");
    return {*from, to};
}

// No value makes the statement's `$5 IS NULL` true and so turns the text search off. Text that is
// blank after trimming counts as no search, instead of becoming the pattern "%%".
std::optional<std::string> search_pattern(const std::optional<std::string>& q) {
    if (!q) return std::nullopt;
    const std::string trimmed = unicode::trim(*q);
    if (trimmed.empty()) return std::nullopt;
    // The statement passes its columns through tarvenel_fold before LIKE, so the typed text has to
    // be folded in the matching way or equal words would not meet.
    return "%" + text::fold_for_search(trimmed) + "%";
}

// The statement's casts guard each category's sum, but not the sum across categories, which is
// built here. Adding 1 to 9223372036854775807 makes checked_add throw, and the summary fails with
// a database error instead of showing a wrapped total.
std::int64_t add_total(std::int64_t total, std::int64_t line) {
    try {
        return money::checked_add(total, line);
    } catch (const money::MoneyError& e) {
        throw ApiError::database(fmt::format("{}: the totals of a ledger summary", e.what()));
    }
}

}  // namespace

// A store of another tenant is answered like a code that does not exist, because the tenant
// condition leaves no row in either case.
CalendarDate store_local_today_by_code(db::Executor& db, const std::optional<Uuid>& tenant,
                                       std::string_view store_code) {
    auto row = db.query_opt(LOCAL_TODAY_BY_CODE, {store_code, tenant});
    if (!row) throw ApiError::not_found("store", std::string(store_code));
    return row->get<CalendarDate>(0);
}

// Voided entries are listed too, with their time and reason, unlike in the summary. Past 400
// matches the oldest days drop out. An unknown store code is not_found only when `to` is absent;
// with `to` given the list is simply empty.
std::vector<LedgerListing> load_ledger_entries(db::Executor& db, const std::optional<Uuid>& tenant,
                                               std::string_view store_code, const LedgerQuery& query) {
    const Period period = ledger_period(db, tenant, store_code, query);
    std::vector<LedgerListing> out;
    for (const auto& row : db.query(
             LIST_ENTRIES, {store_code, query.direction, period.from, period.to, search_pattern(query.q), tenant})) {
        // Columns are read by name, so the aliases in LIST_ENTRIES must stay in step with these
        // strings.
        out.push_back({
            .id = row.get<Uuid>("id"),
            .number = row.get<std::string>("number"),
            .direction = row.get<std::string>("direction"),
            .category = row.get<std::string>("category"),
            .entry_date = row.get<CalendarDate>("entry_date"),
            .description = row.get<std::string>("description"),
            .reference = row.get<std::optional<std::string>>("reference"),
            .party = row.get<std::optional<std::string>>("party"),
            .currency = row.get<std::string>("currency"),
            .net_minor = row.get<std::int64_t>("net_minor"),
            .tax_minor = row.get<std::int64_t>("tax_minor"),
            .gross_minor = row.get<std::int64_t>("gross_minor"),
            .method = row.get<std::string>("method"),
            .voided_at = row.get<std::optional<Instant>>("voided_at"),
            .voided_reason = row.get<std::optional<std::string>>("voided_reason"),
        });
    }
    return out;
}

// The direction is the only input refused here; an unknown store code gives an empty list.
std::vector<LedgerCategory> load_ledger_categories(db::Executor& db, const std::optional<Uuid>& tenant,
                                                   std::string_view store_code, const CategoryQuery& query) {
    check_ledger_direction(query.direction);
    std::vector<LedgerCategory> out;
    for (const auto& row : db.query(LIST_CATEGORIES, {store_code, query.direction, tenant})) {
        // Read by position: the SELECT order of LIST_CATEGORIES must match the field order of
        // LedgerCategory.
        out.push_back({row.get<Uuid>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<std::string>(3)});
    }
    return out;
}

LedgerSummary load_ledger_summary(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                                  const LedgerQuery& query) {
    const Period period = ledger_period(db, tenant, store_code, query);
    // When the query carries its own `to`, this is the first lookup of the store, and it keeps an
    // unknown code from passing as a store with an empty ledger.
    auto currency = db.query_opt(BASE_CURRENCY_BY_CODE, {store_code, tenant});
    if (!currency) throw ApiError::not_found("store", std::string(store_code));

    // The totals start from zero, so a period without entries, or one whose `from` is after its
    // `to`, answers with no lines and zero amounts.
    LedgerSummary out{.currency = currency->get<std::string>(0), .from = period.from, .to = period.to, .lines = {}};
    // Grouping is by name, so categories of the same name share one line; the largest gross comes
    // first.
    for (const auto& row : db.query(SUMMARY_LINES, {store_code, query.direction, period.from, period.to, tenant})) {
        LedgerSummaryLine line{row.get<std::string>("category"), row.get<std::int64_t>("entries"),
                               row.get<std::int64_t>("net"), row.get<std::int64_t>("tax"),
                               row.get<std::int64_t>("gross")};
        // The overall totals are built from the same lines that are returned, so the two agree:
        // lines of 1000 + 200 = 1200 and 500 + 100 = 600 give 1500 net, 300 tax and 1800 gross.
        out.net_minor = add_total(out.net_minor, line.net_minor);
        out.tax_minor = add_total(out.tax_minor, line.tax_minor);
        out.gross_minor = add_total(out.gross_minor, line.gross_minor);
        out.lines.push_back(std::move(line));
    }
    return out;
}

}  // namespace tarvenel::store::ledger
