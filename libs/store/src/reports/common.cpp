#include "reports/common.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "tarvenel/money/money.hpp"

namespace tarvenel::store::reports {

db::Transaction begin_snapshot(db::Database& pool) {
    db::Transaction tx = pool.begin();
    // Must come before any other statement of the transaction.
    tx.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    // For this transaction only. A report's statement is planned for the period it is given (a
    // plan kept for any period guesses its rows); it runs too briefly to repay compiling its
    // expressions; and its groups are hashed in memory rather than sorted on disk. The planner
    // cannot count the local days of a year before it groups them, so it sizes that hash table by
    // the year's documents: it needs room for that estimate, though it fills only a day a group.
    tx.execute(
        "SELECT set_config('plan_cache_mode', 'force_custom_plan', true), set_config('jit', 'off', true), "
        "set_config('work_mem', '64MB', true)");
    return tx;
}

db::Params period_params(const LocalPeriod& p) {
    return {p.store_id, p.start, p.end, p.timezone, p.range.from, p.range.until};
}

Source source_of(db::Executor& db, const LocalPeriod& p, Source wanted) {
    if (wanted == Source::documents) return Source::documents;
    // Read the summaries, for the rest of the report's transaction, by the ranges of their indexes
    // (each leads with the store and the day or month), and in this one process: a period that is
    // a third of a short history would be planned as a scan of the whole table, a cost that grows
    // with the history and not with the period, and handing so few rows to parallel workers costs
    // more than it gains on a busy machine.
    const bool kept = db.query_opt(
                            "SELECT set_config('enable_seqscan', 'off', true), "
                            "set_config('max_parallel_workers_per_gather', '0', true) "
                            "FROM sale_day_store WHERE store_id = $1 AND timezone = $2",
                            {p.store_id, p.timezone})
                          .has_value();
    return kept ? Source::summaries : Source::documents;
}

db::Params summary_params(const LocalPeriod& p) { return {p.store_id, p.start, p.end}; }

std::string local_day_filter(std::string_view column) {
    return fmt::format("{0} >= $5 AND {0} < $6 AND ({0} AT TIME ZONE $4::text)::date BETWEEN $2 AND $3", column);
}

std::string period_documents(std::string_view kinds) {
    return fmt::format(R"(d AS MATERIALIZED (
    SELECT d.id, d.kind = 'credit_note' AS credit,
           (d.issued_at AT TIME ZONE $4::text)::date BETWEEN $2 AND $3 AS in_period
      FROM sale_document d
     WHERE d.store_id = $1 AND d.kind IN {} AND d.issued_at >= $5 AND d.issued_at < $6
))",
                       kinds);
}

std::string period_items(std::string_view kinds) {
    return fmt::format(R"(
    SELECT x.document_id, x.item_id, x.category_id, x.leads, x.kind = 'credit_note' AS credit,
           (x.issued_at >= (SELECT $5::timestamptz + interval '48 hours')
              AND x.issued_at < (SELECT $6::timestamptz - interval '48 hours')
            OR (x.issued_at AT TIME ZONE $4::text)::date BETWEEN $2 AND $3) AS in_period,
           x.qty_milli, x.taxable_minor, x.tax_minor, x.gross_minor
      FROM sale_document_item x
     WHERE x.store_id = $1 AND x.kind IN {} AND x.issued_at >= $5 AND x.issued_at < $6
    OFFSET 0)",
                       kinds);
}

std::string within_document_ids(std::string_view column) {
    return fmt::format(
        "{0} >= (SELECT id FROM d ORDER BY id LIMIT 1) AND {0} <= (SELECT id FROM d ORDER BY id DESC LIMIT 1)", column);
}

std::int64_t add_minor(std::int64_t a, std::int64_t b, std::string_view what) {
    try {
        return money::checked_add(a, b);
    } catch (const money::MoneyError& e) {
        throw ApiError::database(fmt::format("{}: {}", e.what(), what));
    }
}

std::int64_t subtract_minor(std::int64_t a, std::int64_t b, std::string_view what) {
    try {
        return money::checked_sub(a, b);
    } catch (const money::MoneyError& e) {
        throw ApiError::database(fmt::format("{}: {}", e.what(), what));
    }
}

}  // namespace tarvenel::store::reports
