#pragma once
// The back office's read side: the reports over a period of a store's local days (sales, payments,
// top items, VAT, purchases), the documents list, the dashboard and the lanes overview.
//
// Each answer is read in one REPEATABLE READ READ ONLY transaction on one pooled connection: one
// snapshot and one clock reading, so no figure can hold a bill that another lacks and no answer
// straddles the store's midnight. Sums inside the database are refused beyond 64 bits by its own
// ::bigint casts; the totals added up here are checked the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "reports/period.hpp"
#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"

namespace tarvenel::store::reports {

// A transaction that only reads, on one snapshot of the database.
db::Transaction begin_snapshot(db::Database& pool);

// a + b and a - b of money added up here: the database kind with "monetary overflow: {what}"
// when the result leaves 64 bits.
std::int64_t add_minor(std::int64_t a, std::int64_t b, std::string_view what);
std::int64_t subtract_minor(std::int64_t a, std::int64_t b, std::string_view what);

// Where a report reads its sales: the per-day summaries kept as the documents are written (what
// the routes answer), or the documents themselves, which stay as the summaries' check. A period
// is of whole local days, and the summaries are kept per local day, so they answer any period in
// full.
enum class Source { summaries, documents };

// The source a report reads: the summaries when asked for and kept in the store's own zone, else
// the documents (a store in a zone the database does not know keeps none).
Source source_of(db::Executor& db, const LocalPeriod& p, Source wanted);

// The parameters of a statement over the summaries: $1 the store, $2 and $3 the first and last day.
db::Params summary_params(const LocalPeriod& p);

// The parameters of a period statement: $1 the store, $2 and $3 the first and last day, $4 the
// store's zone, $5 and $6 the UTC range that holds those days.
db::Params period_params(const LocalPeriod& p);
// The test of those parameters on one instant column: its UTC range (which an index serves) beside
// its local date, which stays the definition.
std::string local_day_filter(std::string_view column);

// The period statements over many days test the local date after grouping instead: rows are
// grouped over the UTC range alone, by their local day or with the test as a flag that the sums
// filter on and a group needs one row of, so the groups are those of the period's rows. The
// answer is the same, but the planner then sizes its joins and aggregates by the UTC range, which
// it can estimate, and not by a test of a zone it cannot see, which it guesses at a two-hundredth
// of the rows.
//
// The CTE `d` of those statements: the store's documents of `kinds` (a fixed SQL list) in the UTC
// range, with `credit` (a credit note, whose money counts negated) and `in_period` (its local date
// lies in the period).
std::string period_documents(std::string_view kinds);
// A select of the store's lines of documents of `kinds` in the UTC range, summed per document and
// item as the bill writer keeps them (sale_document_item), read on its index of (store, time)
// without a join to the documents: document_id, item_id, the item's category when sold
// (category_id) and whether the row was its document's first in it (leads), `credit`,
// `in_period`, qty_milli and the line money. An instant from the period's second UTC midnight to
// its last lies in the period in any zone (no zone is a day away from UTC), so only the rows of
// the range's two ends pay for the local-date test.
std::string period_items(std::string_view kinds);
// The test that keeps the rows of a child table whose document id `column` lies between the least
// and the greatest id in `d`. Ids are made in time order, so this index range holds the period's
// lines or tenders and few others, where a join by id alone reads the whole table or probes the
// index once for each document; the join with `d` then keeps exactly the period's rows.
std::string within_document_ids(std::string_view column);

}  // namespace tarvenel::store::reports
