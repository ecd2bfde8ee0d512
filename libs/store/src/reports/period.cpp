/*
 * Turns a report's optional dates into a store's concrete local days and the UTC range to search
 * for them. resolve_local_period runs the whole path: it finds the store by its code, lets
 * resolve_report_period fill in and check the two dates, and passes these to utc_range_of. The
 * lookups run on the executor they are given, so a caller that passes its snapshot gets the store,
 * its today and its figures from one transaction.
 */
#include "reports/period.hpp"

#include <algorithm>
#include <chrono>

#include "core/error.hpp"
#include "core/store_scope.hpp"

namespace tarvenel::store::reports {

namespace {

// PostgreSQL's now() is the start of the transaction, so repeated reads within one transaction
// give the same date even across midnight.
constexpr std::string_view LOCAL_TODAY =
    "SELECT to_char((now() AT TIME ZONE s.timezone)::date, 'YYYY-MM-DD') FROM store s WHERE s.id = $1";

constexpr std::string_view BASE_CURRENCY =
    "SELECT t.base_currency FROM store s JOIN tenant t ON t.id = s.tenant_id WHERE s.id = $1";

CalendarDate first_of_month(CalendarDate d) {
    const auto ymd = d.ymd();
    return CalendarDate{std::chrono::sys_days{ymd.year() / ymd.month() / 1}};
}

Instant midnight_utc(std::chrono::sys_days day) { return Instant{day}; }

}  // namespace

ResolvedPeriod resolve_report_period(db::Executor& db, const Uuid& store_id, const ReportPeriod& period,
                                     ReversedPeriod reversed) {
    const CalendarDate end = period.to ? *period.to : store_local_today(db, store_id);
    // Counted from the resolved end, not from today: with only `to` = 15 February the period
    // starts on 1 February.
    const CalendarDate start = period.from ? *period.from : first_of_month(end);
    // Checked after the gaps are filled, so a lone `from` later than the store's today is refused
    // as well.
    if (reversed == ReversedPeriod::refuse && start > end) {
        throw ApiError::bad_request("the start of the period is after its end");
    }
    return {start, end};
}

Uuid store_id_by_code(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    return store_scope(db, code, tenant).store_id;
}

CalendarDate store_local_today(db::Executor& db, const Uuid& store_id) {
    return db.query_one(LOCAL_TODAY, {store_id}).get<CalendarDate>(0);
}

std::string store_base_currency(db::Executor& db, const Uuid& store_id) {
    return db.query_one(BASE_CURRENCY, {store_id}).get<std::string>(0);
}

// For 10 March alone the range is 9 March 00:00 to 12 March 00:00 UTC. At +05:30 that local day
// starts at 9 March 18:30 UTC, and at -10:00 it ends at 11 March 10:00 UTC; both fit. The range is
// wider than the period, so a statement must still test the local date.
UtcRange utc_range_of(CalendarDate start, CalendarDate end) {
    using std::chrono::days;
    const Instant earliest = midnight_utc(FIRST_CALENDAR_DATE.day);
    const Instant latest = midnight_utc(LAST_CALENDAR_DATE.day + days{1}) - std::chrono::microseconds{1};
    const Instant from = std::max(midnight_utc(start.day - days{1}), earliest);
    const Instant until = std::min(midnight_utc(end.day + days{2}), latest);
    return {from, until};
}

LocalPeriod resolve_local_period(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code,
                                 const ReportPeriod& period, ReversedPeriod reversed) {
    const StoreScope store = store_scope(db, code, tenant);
    const ResolvedPeriod days = resolve_report_period(db, store.store_id, period, reversed);
    return {store.store_id, days.start, days.end, store.time_zone, utc_range_of(days.start, days.end)};
}

}  // namespace tarvenel::store::reports
