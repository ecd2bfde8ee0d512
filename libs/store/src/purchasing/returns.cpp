/*
 * Sends received goods back to the supplier, in part or in full. load_returnable shows what each
 * purchase line has left, record_purchase_return writes a return with its lines and stock
 * movements, and load_purchase_returns lists a store's returns. What is left is not stored but
 * worked out from the return lines already written, so a return must hold the purchase's row lock
 * from that reading until its commit. Locks are taken in one order: purchase, store, stock levels.
 */
#include "purchasing/returns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/error.hpp"
#include "parties/parties.hpp"
#include "purchasing/purchases.hpp"
#include "setup/numbering.hpp"
#include "stock/movement_writer.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::purchasing {
namespace {

using stock::fits_int64;
using stock::Wide;

constexpr std::string_view PURCHASE_HEAD = R"(
SELECT p.number, p.status, p.received_at, p.currency, s.name
  FROM purchase p
  JOIN supplier s ON s.id = p.supplier_id
 WHERE p.id = $1 AND p.tenant_id = $2)";

// The purchase's row alone is locked: two returns of one purchase run one after the other, and
// the second reads the lines the first sent back.
constexpr std::string_view LOCK_RETURNED_PURCHASE = R"(
SELECT p.tenant_id, p.store_id, p.supplier_id, p.number, p.status, p.currency, s.name, st.code
  FROM purchase p
  JOIN supplier s ON s.id = p.supplier_id
  JOIN store st ON st.id = p.store_id
 WHERE p.id = $1 AND p.tenant_id = $2
   FOR UPDATE OF p)";

// What went back earlier is summed over the return lines that name this purchase and line number,
// with 0 for a line that has none. The cast is needed because PostgreSQL sums bigint values into
// numeric, while the code reads a 64-bit integer. Column positions matter, as returnable_lines
// reads by index.
constexpr std::string_view RETURNABLE_LINES = R"(
SELECT l.line_no, i.sku, l.description, l.uom, l.qty_milli, l.unit_cost_minor, l.taxable_minor, l.tax_minor,
       l.total_minor,
       COALESCE((SELECT sum(rl.qty_milli)
                   FROM purchase_return_line rl
                   JOIN purchase_return r ON r.id = rl.purchase_return_id
                  WHERE r.purchase_id = l.purchase_id AND rl.purchase_line_no = l.line_no), 0)::bigint,
       l.item_id
  FROM purchase_line l
  JOIN item i ON i.id = l.item_id
 WHERE l.purchase_id = $1
 ORDER BY l.line_no)";

// The purchase's lock does not hold back returns of other purchases of the same store, which draw
// from the same number sequence; the store's row lock makes those wait too.
constexpr std::string_view LOCK_RETURN_STORE = "SELECT id FROM store WHERE id = $1 FOR UPDATE";

constexpr std::string_view INSERT_RETURN = R"(
INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, reason, currency,
                             taxable_minor, tax_minor, gross_minor, created_by)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12))";

constexpr std::string_view INSERT_RETURN_LINE = R"(
INSERT INTO purchase_return_line (id, purchase_return_id, line_no, purchase_line_no, item_id, description, qty_milli,
                                  uom, unit_cost_minor, taxable_minor, tax_minor, total_minor)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12))";

// The common front of two queries: STORE_RETURNS or ONE_RETURN is appended to it. read_return_row
// reads these columns by position, so the order here must match. The LEFT JOIN keeps a return
// whose creator has no user row; its `raised_by` is then null.
constexpr std::string_view RETURN_ROWS = R"(
SELECT r.id, r.number, r.purchase_id, p.number AS purchase_number, s.name AS supplier_name, r.returned_at, r.reason,
       r.currency, r.taxable_minor, r.tax_minor, r.gross_minor, u.display_name AS raised_by,
       (SELECT count(*) FROM purchase_return_line rl WHERE rl.purchase_return_id = r.id)::bigint AS lines
  FROM purchase_return r
  JOIN purchase p ON p.id = r.purchase_id
  JOIN supplier s ON s.id = r.supplier_id
  LEFT JOIN app_user u ON u.id = r.created_by
)";

// The typed search is folded by the same SQL function as the stored texts.
constexpr std::string_view STORE_RETURNS = R"(
 CROSS JOIN (SELECT '%' || tarvenel_fold($2::text) || '%' AS pattern) q
 WHERE r.store_id = $1
   AND (q.pattern IS NULL OR tarvenel_fold(r.number) LIKE q.pattern OR tarvenel_fold(p.number) LIKE q.pattern
        OR tarvenel_fold(s.name) LIKE q.pattern OR tarvenel_fold(r.reason) LIKE q.pattern)
 ORDER BY r.returned_at DESC
 LIMIT $3)";

constexpr std::string_view ONE_RETURN = " WHERE r.id = $1";

// Pairs the line as callers see it with the item id, which that shape lacks but the insert of a
// return line needs.
struct LineOnHand {
    ReturnablePurchaseLine line;
    Uuid item_id;
};

// One element of the request as it will be written.
struct PlannedLine {
    // Points into the vector given to plan_lines, so that vector must outlive the plan and must
    // not grow or be moved from meanwhile.
    const LineOnHand* source;
    std::int64_t qty_milli;
    std::int64_t taxable_minor;
    std::int64_t tax_minor;
};

// Writes thousandths as a decimal, with three places or none: 2000 gives "2", 2500 gives "2.500",
// 5 gives "0.005" and -1500 gives "-1.500". The sign is taken off first, since the remainder of a
// negative number is negative in C++. The wide parameter lets a sum of several requests be shown
// and lets the smallest 64-bit value be negated.
std::string milli_text(Wide qty_milli) {
    const bool negative = qty_milli < 0;
    const Wide magnitude = negative ? -qty_milli : qty_milli;
    const auto units = static_cast<std::int64_t>(magnitude / 1000);
    const auto thousandths = static_cast<int>(magnitude % 1000);
    if (thousandths == 0) return fmt::format("{}{}", negative ? "-" : "", units);
    return fmt::format("{}{}.{:03}", negative ? "-" : "", units, thousandths);
}

std::vector<LineOnHand> returnable_lines(db::Executor& db, const Uuid& purchase_id) {
    std::vector<LineOnHand> out;
    for (const auto& row : db.query(RETURNABLE_LINES, {purchase_id})) {
        // The indexes follow the query, not the struct: the quantity already returned is column 9,
        // and the item id, column 10, goes beside the line.
        ReturnablePurchaseLine line{.line_no = row.get<std::int32_t>(0),
                                    .sku = row.get<std::string>(1),
                                    .description = row.get<std::string>(2),
                                    .uom = row.get<std::string>(3),
                                    .qty_milli = row.get<std::int64_t>(4),
                                    .returned_milli = row.get<std::int64_t>(9),
                                    .unit_cost_minor = row.get<std::int64_t>(5),
                                    .taxable_minor = row.get<std::int64_t>(6),
                                    .tax_minor = row.get<std::int64_t>(7),
                                    .total_minor = row.get<std::int64_t>(8)};
        // With 5000 bought and 2000 sent back, 3000 is left. The floor of 0 keeps a line with more
        // returned than bought from showing a negative rest, which would also defeat the
        // `fully_returned` test for 0.
        line.returnable_milli = std::max<std::int64_t>(line.qty_milli - line.returned_milli, 0);
        out.push_back({std::move(line), row.get<Uuid>(10)});
    }
    return out;
}

// The status is compared as its stored word, so a draft and a cancelled purchase are both refused
// and the message names which it is.
void require_received(std::string_view status, std::string_view number) {
    if (status != status_text(PurchaseStatus::received)) {
        throw ApiError::bad_request(fmt::format("purchase {} is {}; only received goods can go back", number, status));
    }
}

// A share of a line amount in proportion to the quantity, truncated toward zero. The share is
// never larger than the amount, so it fits where the amount does.
std::int64_t pro_rata(std::int64_t amount, std::int64_t qty_milli, std::int64_t of_milli) {
    // Multiplied before dividing, in the wide type, so the product cannot wrap. For a line of 2500
    // with 997 taxable, returning 1000 gives 997000 / 2500 = 398, and returning the full 2500
    // gives exactly 997. The divisor is the purchase line's quantity, which add_purchase keeps at
    // 1 or more.
    return static_cast<std::int64_t>(Wide{amount} * qty_milli / of_milli);
}

// The elements with a quantity, each against what its purchase line can still send back. Several
// elements naming one line are added up first, so that together they cannot send back more than
// the line has left.
std::vector<PlannedLine> plan_lines(const std::vector<LineOnHand>& on_hand, const ReturnRequest& body,
                                    std::string_view purchase_number) {
    std::vector<PlannedLine> planned;
    std::map<std::int32_t, Wide> asked;
    for (const ReturnLineRequest& element : body.lines) {
        // Elements with no quantity are passed over before their line number is looked at, so a
        // form may send lines it does not return.
        if (element.qty_milli <= 0) continue;
        const auto found = std::find_if(on_hand.begin(), on_hand.end(), [&](const LineOnHand& l) {
            return l.line.line_no == element.purchase_line_no;
        });
        if (found == on_hand.end()) {
            throw ApiError::bad_request(
                fmt::format("line {} is not on purchase {}", element.purchase_line_no, purchase_number));
        }
        const ReturnablePurchaseLine& line = found->line;
        // The map starts a line at 0 and keeps the running total across elements. With 3000 left,
        // elements of 2000 and 1500 for one line pass at 2000 and are refused at 3500. The total
        // is wide, so large requests cannot wrap round to a small one.
        const Wide total_asked = asked[line.line_no] += element.qty_milli;
        if (total_asked > line.returnable_milli) {
            throw ApiError::bad_request(fmt::format("{}: only {} of {} can still go back, not {}", line.description,
                                                    format_qty_milli(line.returnable_milli),
                                                    format_qty_milli(line.qty_milli), milli_text(total_asked)));
        }
        // Elements for the same line are checked together but planned apart, so each becomes a
        // return line of its own with its own shares.
        planned.push_back({&*found, element.qty_milli, pro_rata(line.taxable_minor, element.qty_milli, line.qty_milli),
                           pro_rata(line.tax_minor, element.qty_milli, line.qty_milli)});
    }
    return planned;
}

// The members are filled by position, so a column added to RETURN_ROWS or a member moved in the
// struct must be matched here.
PurchaseReturnRow read_return_row(const db::Row& row) {
    return {row.get<Uuid>(0),         row.get<std::string>(1),   row.get<Uuid>(2),
            row.get<std::string>(3),  row.get<std::string>(4),   row.get<Instant>(5),
            row.get<std::string>(6),  row.get<std::string>(7),   row.get<std::int64_t>(8),
            row.get<std::int64_t>(9), row.get<std::int64_t>(10), row.get<std::optional<std::string>>(11),
            row.get<std::int64_t>(12)};
}

}  // namespace

std::string format_qty_milli(std::int64_t qty_milli) { return milli_text(qty_milli); }

// A preview taken without a lock: another return may be recorded after it. record_purchase_return
// therefore reads the lines afresh under the lock rather than relying on what was shown.
ReturnablePurchase load_returnable(db::Executor& db, const Uuid& tenant_id, const Uuid& purchase_id) {
    auto head = db.query_opt(PURCHASE_HEAD, {purchase_id, tenant_id});
    if (!head) throw ApiError::not_found("purchase", purchase_id.str());
    const std::string number = head->get<std::string>(0);
    // This also guards the reading of `received_at` below, which is not optional there; receiving
    // sets it together with the status, whereas a draft has none.
    require_received(head->get<std::string>(1), number);

    ReturnablePurchase out{.id = purchase_id,
                           .number = number,
                           .supplier_name = head->get<std::string>(4),
                           .received_at = head->get<Instant>(2),
                           .currency = head->get<std::string>(3),
                           .lines = {}};
    for (LineOnHand& l : returnable_lines(db, purchase_id)) out.lines.push_back(std::move(l.line));
    // all_of is true for an empty list, but receive_goods refuses a purchase without lines.
    out.fully_returned = std::all_of(out.lines.begin(), out.lines.end(),
                                     [](const ReturnablePurchaseLine& l) { return l.returnable_milli == 0; });
    return out;
}

PurchaseReturnRow record_purchase_return(db::Database& pool, const Session& session, const Uuid& purchase_id,
                                         const ReturnRequest& body) {
    const Uuid actor = session.user_id;
    // The trimmed text is what is stored and passed to the movements, so a reason of nothing but
    // spaces counts as missing.
    const std::string reason = unicode::trim(body.reason);
    if (reason.empty()) {
        throw ApiError::bad_request("a purchase return needs a reason — it is what the supplier will ask");
    }
    // One positive quantity is enough, and plan_lines then drops the others. Since it keeps or
    // refuses that one, the plan is not empty when the return is written.
    if (std::none_of(body.lines.begin(), body.lines.end(),
                     [](const ReturnLineRequest& l) { return l.qty_milli > 0; })) {
        throw ApiError::bad_request("nothing to return");
    }

    auto tx = pool.begin();
    auto head = tx.query_opt(LOCK_RETURNED_PURCHASE, {purchase_id, session.tenant_id});
    if (!head) throw ApiError::not_found("purchase", purchase_id.str());
    const Uuid tenant_id = head->get<Uuid>(0);
    const Uuid store_id = head->get<Uuid>(1);
    const std::string number_of_purchase = head->get<std::string>(3);
    const std::string currency = head->get<std::string>(5);
    const std::string store_code = head->get<std::string>(7);
    // Judged on the locked row, so the status cannot change between this test and the commit.
    require_received(head->get<std::string>(4), number_of_purchase);

    // Must follow the purchase's lock: read earlier, it could miss a return just being committed,
    // and both returns could send back the same goods.
    const std::vector<LineOnHand> on_hand = returnable_lines(tx, purchase_id);
    tx.execute(LOCK_RETURN_STORE, {store_id});
    const std::int64_t sequence = setup::next_document_number(tx, store_id, "purchase_return");
    const std::string number = setup::format_office_number(
        setup::number_format_lookup(tx, tenant_id, "purchase_return"), store_code, sequence);
    const Uuid id = Uuid::v7();

    // The plan points into `on_hand`, so both stay unchanged in this scope until the last line is
    // written.
    const std::vector<PlannedLine> planned = plan_lines(on_hand, body, number_of_purchase);
    Wide taxable = 0;
    Wide tax = 0;
    for (const PlannedLine& p : planned) {
        taxable += p.taxable_minor;
        tax += p.tax_minor;
        // Shares of lines whose taxes differ in sign can add up past what the purchase's own sums
        // reach; such a return is refused rather than stored wrapped.
        if (!fits_int64(taxable) || !fits_int64(tax) || !fits_int64(taxable + tax)) {
            throw ApiError::bad_request(fmt::format(fmt::runtime(LINE_TOO_LARGE), p.source->line.line_no));
        }
    }
    // The sums are known before anything is written, so the head goes in complete, and ahead of
    // the lines that carry its id.
    tx.execute(INSERT_RETURN, {id, tenant_id, store_id, purchase_id, head->get<Uuid>(2), number, reason, currency,
                               static_cast<std::int64_t>(taxable), static_cast<std::int64_t>(tax),
                               static_cast<std::int64_t>(taxable + tax), actor});

    std::vector<std::string> skus;
    for (const PlannedLine& p : planned) skus.push_back(p.source->line.sku);
    // Locked for the whole return before the first movement, as receiving does; a sku may occur
    // more than once.
    stock::lock_stock_levels(tx, tenant_id, store_id, skus);
    std::int32_t line_no = 0;
    for (const PlannedLine& p : planned) {
        const ReturnablePurchaseLine& line = p.source->line;
        tx.execute(INSERT_RETURN_LINE,
                   {Uuid::v7(), id, ++line_no, line.line_no, p.source->item_id, line.description, p.qty_milli, line.uom,
                    line.unit_cost_minor, p.taxable_minor, p.tax_minor, p.taxable_minor + p.tax_minor});
        // The quantity is given as positive with `negative` false, just as for a receipt; the kind
        // tells the two apart. The reference is the return's number, while `purchase_id` ties the
        // movement to the purchase it undoes. Goods go back at the unit cost they were bought at.
        stock::stock_movement_insert(
            tx, stock::NewMovement{.tenant_id = tenant_id,
                                   .store_id = store_id,
                                   .sku = line.sku,
                                   .kind = std::string(stock::kind_text(stock::MovementKind::purchase_return)),
                                   .qty_milli = p.qty_milli,
                                   .uom = line.uom,
                                   .negative = false,
                                   .unit_cost_minor = line.unit_cost_minor,
                                   .currency = currency,
                                   .reference = number,
                                   .reason = reason,
                                   .actor_id = actor,
                                   .purchase_id = purchase_id});
    }
    // Read back before the commit: a read that fails then leaves no return behind for a retry to
    // double.
    PurchaseReturnRow written = read_return_row(tx.query_one(std::string(RETURN_ROWS) + std::string(ONE_RETURN), {id}));
    tx.commit();
    return written;
}

std::vector<PurchaseReturnRow> load_purchase_returns(db::Executor& db, const std::optional<Uuid>& tenant,
                                                     std::string_view store_code, const PurchaseReturnQuery& query) {
    // STORE_RETURNS filters by store id alone, so the tenant has its say here, where the code is
    // turned into that id.
    const Uuid store_id = store_scope(db, store_code, tenant).store_id;
    // No limit given means 100; 0 or a negative one becomes 1, and 10000 becomes 500.
    const std::int64_t limit = query.limit ? std::clamp<std::int64_t>(*query.limit, 1, 500) : 100;
    std::vector<PurchaseReturnRow> out;
    // $1 is the store, $2 the search text and $3 the limit. Without a search text the pattern is
    // null and the store's returns are listed unfiltered, newest first.
    for (const auto& row : db.query(std::string(RETURN_ROWS) + std::string(STORE_RETURNS),
                                    {store_id, parties::optional_text(query.q), limit})) {
        out.push_back(read_return_row(row));
    }
    return out;
}

}  // namespace tarvenel::store::purchasing
