#include <fmt/format.h>

#include "core/error.hpp"
#include "reports/reports.hpp"
#include "tarvenel/money/money.hpp"

namespace tarvenel::store::reports {

db::Transaction begin_snapshot(db::Pool& pool) {
    db::Transaction tx = pool.begin();
    // Must come before any other statement of the transaction.
    tx.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    return tx;
}

db::Params period_params(const LocalPeriod& p) {
    return {p.store_id, p.start, p.end, p.timezone, p.range.from, p.range.until};
}

std::string local_day_filter(std::string_view column) {
    return fmt::format("{0} >= $5 AND {0} < $6 AND ({0} AT TIME ZONE $4::text)::date BETWEEN $2 AND $3", column);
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
