// The documents list and the lanes overview: what the back office looks up rather than adds up.

#include "reports/documents.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "tarvenel/text/search.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::reports {

namespace {

// Numbers hold only A-Z, 0-9, "/" and "-", which the accent folding leaves as they are, so the
// folded number is its lower case, and the trigram index on lower(number) serves the search.
constexpr std::string_view DOCUMENTS = R"(
SELECT d.number, d.kind, d.issued_at, d.taxable_minor, d.tax_minor, d.gross_minor,
       u.display_name AS cashier, f.state, f.authority_ref, f.failure_reason,
       COALESCE(f.held_by_authority, FALSE) AS held_by_authority,
       r.number AS reverses
  FROM sale_document d
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
  LEFT JOIN app_user u ON u.id = d.cashier_id
  LEFT JOIN sale_document r ON r.id = d.reverses_id
 WHERE d.store_id = $1
   AND ($2::text IS NULL OR d.kind = $2)
   AND ($3::text IS NULL OR lower(d.number) LIKE $3)
 ORDER BY d.issued_at DESC
 LIMIT $4)";

// Both limits are 64-bit because std::clamp takes its three arguments as one type.
constexpr std::int64_t DEFAULT_LIMIT = 100;
constexpr std::int64_t MAX_LIMIT = 500;

// Takings from the till's index since the open shift began; the documents without an
// acknowledged fiscal record as the till's kept count.
constexpr std::string_view LANES = R"(
SELECT t.code AS till_code, t.name,
       sh.cashier_name, sh.opened_at, sh.opening_float_minor,
       COALESCE(d.takings, 0)::bigint AS takings,
       COALESCE(d.bills, 0)::bigint AS bills,
       COALESCE(u.documents, 0)::bigint AS unfiscalised
  FROM till t
  LEFT JOIN shift sh ON sh.till_id = t.id AND sh.closed_at IS NULL
  LEFT JOIN LATERAL (
      SELECT sum(x.gross_minor) AS takings, count(*) AS bills
        FROM sale_document x
       WHERE x.till_id = t.id
         AND x.kind IN ('tax_invoice','bill_of_supply')
         AND sh.id IS NOT NULL
         AND x.issued_at >= sh.opened_at
  ) d ON TRUE
  LEFT JOIN till_unfiscalised u ON u.till_id = t.id
 WHERE t.store_id = $1
 ORDER BY t.code)";

// Builds the value bound as $3. An empty result is bound as null, which makes the statement's `$3
// IS NULL` branch true and lifts the number filter. " INV/12 " becomes "%inv/12%", which finds
// INV/12 and INV/120 alike.
std::optional<std::string> number_pattern(const std::optional<std::string>& q) {
    if (!q) return std::nullopt;
    const std::string trimmed = unicode::trim(*q);
    // Tested after trimming, so a search of spaces alone counts as no search instead of becoming
    // "%%", a pattern that any number matches.
    if (trimmed.empty()) return std::nullopt;
    // The folding has to agree with lower(d.number) in the statement: a pattern left in capitals
    // would match nothing, as LIKE is case-sensitive.
    return "%" + text::fold_for_search(trimmed) + "%";
}

}  // namespace

// The fiscal entry, the cashier and the reversed document are left-joined, so a document lacking
// them is still listed with those fields empty.
std::vector<DocumentListing> load_documents(db::Database& pool, const std::optional<Uuid>& tenant,
                                            std::string_view code, const DocumentQuery& query) {
    auto tx = begin_snapshot(pool);
    // Resolved before the listing so that an unknown code is refused as not found; filtering on
    // the code alone would make it look like a store without documents.
    const Uuid store_id = store_id_by_code(tx, tenant, code);
    // An empty `kind` is turned into null, which lifts the filter; bound as "" it would be
    // compared with d.kind. A kind that no document has is not refused here and gives an empty
    // list.
    const std::optional<std::string> kind =
        query.kind && !query.kind->empty() ? query.kind : std::optional<std::string>{};
    // Zero and negative limits become 1 and 5000 becomes 500. The lower bound also keeps a
    // negative LIMIT, which PostgreSQL rejects, out of the statement.
    const std::int64_t limit = std::clamp(query.limit.value_or(DEFAULT_LIMIT), std::int64_t{1}, MAX_LIMIT);

    std::vector<DocumentListing> out;
    for (const auto& row : tx.query(DOCUMENTS, {store_id, kind, number_pattern(query.q), limit})) {
        // Columns are fetched by name, so their order in the SELECT is free, but a renamed alias
        // must change here too. The designated initialisers must follow the order in which
        // DocumentListing declares its fields, or this does not compile.
        out.push_back({
            .number = row.get<std::string>("number"),
            .kind = row.get<std::string>("kind"),
            .issued_at = row.get<Instant>("issued_at"),
            .taxable_minor = row.get<std::int64_t>("taxable_minor"),
            .tax_minor = row.get<std::int64_t>("tax_minor"),
            .gross_minor = row.get<std::int64_t>("gross_minor"),
            .cashier = row.get<std::optional<std::string>>("cashier"),
            .fiscal_state = row.get<std::optional<std::string>>("state"),
            .authority_ref = row.get<std::optional<std::string>>("authority_ref"),
            .failure_reason = row.get<std::optional<std::string>>("failure_reason"),
            .held_by_authority = row.get<bool>("held_by_authority"),
            .reverses = row.get<std::optional<std::string>>("reverses"),
        });
    }
    tx.commit();
    return out;
}

// Gives one row per till as long as a till has at most one open shift and one row in
// till_unfiscalised; the joins would repeat the till for a second one.
std::vector<LaneStatus> load_lanes(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code) {
    auto tx = begin_snapshot(pool);
    const Uuid store_id = store_id_by_code(tx, tenant, code);
    std::vector<LaneStatus> out;
    // A till without an open shift still comes back: cashier, opening time and float are empty,
    // and takings and bills are 0 because the lateral sum finds no document. Its unfiscalised
    // count does not depend on the shift and can still be above 0.
    for (const auto& row : tx.query(LANES, {store_id})) {
        out.push_back({
            .till_code = row.get<std::string>("till_code"),
            .name = row.get<std::optional<std::string>>("name"),
            .cashier = row.get<std::optional<std::string>>("cashier_name"),
            .opened_at = row.get<std::optional<Instant>>("opened_at"),
            .opening_float_minor = row.get<std::optional<std::int64_t>>("opening_float_minor"),
            .takings_minor = row.get<std::int64_t>("takings"),
            .bills = row.get<std::int64_t>("bills"),
            .unfiscalised = row.get<std::int64_t>("unfiscalised"),
        });
    }
    tx.commit();
    return out;
}

}  // namespace tarvenel::store::reports
