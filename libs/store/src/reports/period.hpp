#pragma once
// What every report over a store's calendar days shares: the period as the query gives it, how a
// missing end is filled in and when a period is refused, and the lookups of the store by its code
// (its id, its local date today, its tenant's currency).
//
// A store's days are counted in its own time zone. "Today" therefore comes from the database's
// clock read in the store's zone, never from this machine's clock or zone.

#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::reports {

// The two optional ends of a report's period, as its query string carries them; other keys are
// ignored.
struct ReportPeriod {
    std::optional<CalendarDate> from;
    std::optional<CalendarDate> to;
};

constexpr auto json_record(const ReportPeriod*) {
    return json::record("ReportPeriod", json::optional("from", &ReportPeriod::from),
                        json::optional("to", &ReportPeriod::to));
}

// Both days belong to the period: a record counts when start <= its day <= end.
struct ResolvedPeriod {
    CalendarDate start;
    CalendarDate end;
};

// Whether a start after the end is refused (the default) or left to find nothing.
enum class ReversedPeriod { refuse, allow };

// End: `to`, else the store's local today (read only then). Start: `from`, else the first day of
// the end's month. A start after the end: bad_request "the start of the period is after its end",
// unless `reversed` allows it.
ResolvedPeriod resolve_report_period(db::Executor& db, const Uuid& store_id, const ReportPeriod& period,
                                     ReversedPeriod reversed = ReversedPeriod::refuse);

// The store of that code, compared exactly: not_found ("store", code) when there is none.
Uuid store_id_by_code(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code);
// The store's date now, in its own time zone.
CalendarDate store_local_today(db::Executor& db, const Uuid& store_id);
// The three-letter base currency of the store's tenant.
std::string store_base_currency(db::Executor& db, const Uuid& store_id);

// The instants a statement may select on an index of UTC times (sale_document_by_day) before it
// applies the day rule in the store's zone: [(start - 1 day) 00:00 UTC, (end + 2 days) 00:00 UTC).
// Every UTC offset is under a day, so the range holds every instant whose local date lies in the
// period, in any zone and across daylight-saving changes. It is cut to the instants the API can
// write (years 0001 to 9999).
struct UtcRange {
    Instant from;
    Instant until;  // excluded
};
UtcRange utc_range_of(CalendarDate start, CalendarDate end);

// A resolved period of one store with what its statements need: the store's zone, read once with
// its id, and the index range of the period.
struct LocalPeriod {
    Uuid store_id;
    CalendarDate start;
    CalendarDate end;
    std::string timezone;
    UtcRange range;
};

// store_id_by_code and resolve_report_period in one: not_found for an unknown code, then the
// refusals of the period.
LocalPeriod resolve_local_period(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code,
                                 const ReportPeriod& period, ReversedPeriod reversed = ReversedPeriod::refuse);

}  // namespace tarvenel::store::reports
