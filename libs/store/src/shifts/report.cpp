// The shift report and the close: the takings of the shift's documents, its movements, the
// drawer's reconciliation, and the one update that closes the shift.

#include <fmt/format.h>

#include <limits>

#include "core/error.hpp"
#include "shifts/shifts.hpp"

namespace tarvenel::store::shifts {

namespace {

// A document paid with two card tenders of 500 and 300 gives a count of 1 and an amount of 800:
// DISTINCT keeps split payments from counting twice. The cast is there because PostgreSQL widens a
// sum of bigint to numeric, while the reader takes a 64-bit integer.
constexpr std::string_view TENDERS_BY_METHOD = R"(
SELECT t.method, count(DISTINCT t.document_id) AS documents, sum(t.amount_minor)::bigint AS amount
  FROM tender t
  JOIN sale_document d ON d.id = t.document_id
 WHERE d.shift_id = $1 AND d.kind <> 'credit_note'
 GROUP BY t.method
 ORDER BY t.method)";

constexpr std::string_view BILL_COUNT =
    "SELECT count(*) FROM sale_document WHERE shift_id = $1 AND kind <> 'credit_note'";

// One row per tender of each credit note, or one for a credit note without tenders.
constexpr std::string_view CREDIT_NOTES = R"(
SELECT count(*) AS refunds, COALESCE(sum(t.amount_minor) FILTER (WHERE t.method = 'cash'), 0)::bigint AS cash
  FROM sale_document d
  LEFT JOIN tender t ON t.document_id = d.id
 WHERE d.shift_id = $1 AND d.kind = 'credit_note')";

// There is no condition on the document's kind, so lines of credit notes are summed too. A shift
// without lines gives 0, not null.
constexpr std::string_view DISCOUNTS = R"(
SELECT COALESCE(sum(l.discount_minor), 0)::bigint
  FROM sale_line l
  JOIN sale_document d ON d.id = l.document_id
 WHERE d.shift_id = $1)";

constexpr std::string_view AUDIT_COUNTERS = R"(
SELECT count(*) FILTER (WHERE action = 'sale.line_voided') AS voided_lines,
       count(*) FILTER (WHERE action = 'drawer.no_sale') AS no_sale_opens
  FROM audit_event
 WHERE shift_id = $1)";

// The id breaks ties, so movements with the same time come back in the same order on every read.
constexpr std::string_view MOVEMENTS = R"(
SELECT kind, amount_minor, reason, occurred_at
  FROM cash_movement
 WHERE shift_id = $1
 ORDER BY occurred_at, id)";

// The lock held since the header was read makes the condition certain; it stays so that the
// update can never overwrite a close.
constexpr std::string_view CLOSE = R"(
UPDATE shift
   SET closed_at = $2, declared_minor = $3, expected_minor = $4, variance_minor = $5, declaration = $6::jsonb
 WHERE id = $1 AND closed_at IS NULL)";

// Narrows a database count without wrapping: 4294967295 passes, while 4294967296 or a negative
// number throws.
std::uint32_t counter(std::int64_t n) {
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
        throw ApiError::database(fmt::format("a shift counter of {} does not fit 32 bits", n));
    }
    return static_cast<std::uint32_t>(n);
}

// The shift's currency must be the amount's; a mismatch names `first` first.
void same_currency(Currency first, Currency second) {
    if (first != second) throw ShiftError::arithmetic(money::MoneyError::currency_mismatch(first, second));
}

// Sets just the three stored figures. The members left empty are omitted from the JSON, whereas
// these three are written even when null.
DrawerFiguresReply stored_result(const ShiftHeader& h) {
    DrawerFiguresReply out;
    out.declared_minor = h.declared_minor;
    out.expected_minor = h.expected_minor;
    out.variance_minor = h.variance_minor;
    return out;
}

// The sign of the variance gives both flags: -200 is short and not balanced, 0 is balanced and not
// short, and 200 is neither, which means more cash than expected.
DrawerFiguresReply full_result(const DrawerReconciliation& r) {
    return {.balanced = r.variance.minor == 0,
            .cash_sales_minor = r.cash_sales.minor,
            .declared_minor = r.declared.minor,
            .expected_minor = r.expected.minor,
            .opening_float_minor = r.opening_float.minor,
            .paid_in_minor = r.paid_in.minor,
            .paid_out_minor = r.paid_out.minor,
            .refunded_cash_minor = r.refunded_cash.minor,
            .safe_drops_minor = r.safe_drops.minor,
            .is_short = r.variance.minor < 0,
            .variance_minor = r.variance.minor};
}

ShiftActivityReply write_shift_activity(const ShiftActivity& a) {
    ShiftActivityReply out{.bill_count = a.bill_count,
                           .discounts_minor = a.discounts.minor,
                           .no_sale_opens = a.no_sale_opens,
                           .refund_count = a.refund_count,
                           .refunded_cash_minor = a.refunded_cash.minor,
                           .tenders = {},
                           .voided_lines = a.voided_lines};
    // The braces fill TenderTotalReply by position, so their order follows that struct's sorted
    // members and differs from TenderTotal's.
    for (const auto& t : a.tenders) out.tenders.push_back({t.amount.minor, t.count, t.method});
    return out;
}

}  // namespace

// Each figure comes from its own statement, so how well they agree depends on the executor. The
// close passes its transaction with the shift's row locked; the report passes the pool, and the
// figures of an open shift may then come from slightly different moments. The currency is attached
// to the sums, not read from the documents.
ShiftActivity load_shift_activity(db::Executor& db, const Uuid& shift_id, Currency currency) {
    ShiftActivity out;
    for (const auto& row : db.query(TENDERS_BY_METHOD, {shift_id})) {
        out.tenders.push_back({row.get<std::string>("method"), counter(row.get<int64_t>("documents")),
                               Money{row.get<int64_t>("amount"), currency}});
    }
    out.bill_count = counter(db.query_one(BILL_COUNT, {shift_id}).get<int64_t>(0));
    const auto refunds = db.query_one(CREDIT_NOTES, {shift_id});
    out.refund_count = counter(refunds.get<int64_t>("refunds"));
    out.refunded_cash = Money{refunds.get<int64_t>("cash"), currency};
    out.discounts = Money{db.query_one(DISCOUNTS, {shift_id}).get<int64_t>(0), currency};
    const auto audit = db.query_one(AUDIT_COUNTERS, {shift_id});
    out.voided_lines = counter(audit.get<int64_t>("voided_lines"));
    out.no_sale_opens = counter(audit.get<int64_t>("no_sale_opens"));
    return out;
}

std::vector<CashMovement> load_cash_movements(db::Executor& db, const Uuid& shift_id, Currency currency) {
    std::vector<CashMovement> out;
    for (const auto& row : db.query(MOVEMENTS, {shift_id})) {
        // A code outside the table is taken as a safe drop, so its amount lowers the expected cash
        // and its row needs a reason to pass the rule below.
        const auto kind = find_cash_movement_kind(row.get<std::string>("kind")).value_or(CashMovementKind::safe_drop);
        try {
            out.push_back(new_cash_movement(kind, row.get<int64_t>("amount_minor"), currency,
                                            row.get<std::optional<std::string>>("reason"),
                                            row.get<Instant>("occurred_at")));
        } catch (const ShiftError& e) {
            throw ApiError::unbalanced(e.what());
        }
    }
    return out;
}

DrawerReconciliation reconcile_drawer(std::int64_t opening_float_minor, Currency currency,
                                      const ShiftActivity& activity, std::span<const CashMovement> movements,
                                      const Money& declared) {
    try {
        DrawerReconciliation r{};
        r.opening_float = Money{opening_float_minor, currency};
        // Stays at zero when the shift took no cash. It carries the shift's currency from the
        // start, so the currency check further down holds in that case too.
        r.cash_sales = Money::zero(currency);
        for (const auto& t : activity.tenders) {
            // The tenders are grouped by method, so there is at most one cash entry and the search
            // can stop at it.
            if (t.method == "cash") {
                r.cash_sales = t.amount;
                break;
            }
        }
        r.paid_in = r.paid_out = r.safe_drops = Money::zero(currency);
        for (const auto& m : movements) {
            same_currency(currency, m.amount.currency);
            // Amounts are positive whatever the kind, so the three totals are kept apart here and
            // the direction is applied only when the expected cash is worked out.
            Money& into = m.kind == CashMovementKind::paid_in    ? r.paid_in
                          : m.kind == CashMovementKind::paid_out ? r.paid_out
                                                                 : r.safe_drops;
            into = into + m.amount;
        }
        same_currency(currency, r.cash_sales.currency);
        // With a float of 10000, cash sales of 25000, refunds of 1500, 2000 paid in, 3000 paid out
        // and drops of 20000, the expected cash runs 35000, 33500, 35500, 32500, 12500. A count of
        // 12300 then gives a variance of -200. Tenders other than cash play no part.
        r.expected = r.opening_float + r.cash_sales;
        r.refunded_cash = activity.refunded_cash;
        same_currency(currency, r.refunded_cash.currency);
        r.expected = r.expected - r.refunded_cash;
        r.expected = r.expected + r.paid_in;
        r.expected = r.expected - r.paid_out;
        r.expected = r.expected - r.safe_drops;
        same_currency(declared.currency, currency);
        r.declared = declared;
        r.variance = r.declared - r.expected;
        return r;
    } catch (const money::MoneyError& e) {
        // Errors of the arithmetic itself are wrapped here; same_currency already throws
        // ShiftError, which passes this handler. Callers thus have one type to catch.
        throw ShiftError::arithmetic(e);
    }
}

ShiftReportReply write_shift_report(const ShiftReport& report) {
    const ShiftHeader& h = report.header;
    ShiftReportReply out{.activity = write_shift_activity(report.activity),
                         .cashier = h.cashier_name,
                         .closed_at = h.closed_at,
                         .currency = h.currency,
                         .kind = "z",
                         .opened_at = h.opened_at,
                         .opening_float_minor = std::nullopt,
                         .reconciliation = std::nullopt,
                         .shift_id = report.shift_id};
    // The form depends on whether a reconciliation was handed in, not on closed_at, which
    // settle_shift sets as well. The close keeps the initial "z" and leaves the opening float out.
    if (report.reconciliation) {
        out.reconciliation = full_result(*report.reconciliation);
    } else {
        // A report on an open shift is "x" with a null reconciliation; on a closed one it is "z"
        // with the stored figures, which are not worked out again.
        out.kind = h.closed_at ? "z" : "x";
        out.opening_float_minor = h.opening_float_minor;
        if (h.closed_at) out.reconciliation = stored_result(h);
    }
    return out;
}

ShiftReport load_shift_report(db::Database& pool, const Uuid& tenant_id, const Uuid& shift_id) {
    ShiftHeader header = load_shift_header(pool, tenant_id, shift_id);
    // The header comes first because the amounts need its currency; a currency that cannot be
    // parsed ends the report here.
    ShiftActivity activity = load_shift_activity(pool, shift_id, shift_currency(header));
    return {shift_id, std::move(header), std::move(activity), std::nullopt};
}

ShiftReport settle_shift(db::Database& pool, const Uuid& tenant_id, const Uuid& shift_id, const CloseShift& body) {
    auto tx = pool.begin();
    // A second close waits here for the first to commit, then finds closed_at set and is refused
    // on the next line.
    ShiftHeader header = load_shift_header(tx, tenant_id, shift_id, ShiftLock::for_update);
    if (header.closed_at) throw ApiError::bad_request("this shift is already closed");
    const Currency currency = shift_currency(header);
    // Read on the close's own transaction, after the lock: what it reconciles is what it stores.
    ShiftActivity activity = load_shift_activity(tx, shift_id, currency);
    const auto movements = load_cash_movements(tx, shift_id, currency);
    DrawerReconciliation reconciliation{};
    try {
        reconciliation = reconcile_drawer(header.opening_float_minor, currency, activity, movements,
                                          Money{body.declared_minor, currency});
    } catch (const ShiftError& e) {
        // Thrown before the update, so a drawer that cannot be reconciled leaves the shift open.
        throw ApiError::unbalanced(e.what());
    }
    // One reading of the clock serves both the stored row and the answer, so the two agree.
    const Instant closed_at = now();
    const auto changed =
        tx.execute(CLOSE, {shift_id, closed_at, reconciliation.declared.minor, reconciliation.expected.minor,
                           reconciliation.variance.minor, body.breakdown ? db::Param(*body.breakdown) : db::Param()});
    if (changed != 1) throw ApiError::bad_request("this shift is already closed");
    tx.commit();
    // The header was read before the update, so the closing time is added by hand. Its declared,
    // expected and variance fields stay as they were read; the answer takes those figures from the
    // reconciliation.
    header.closed_at = closed_at;
    return {shift_id, std::move(header), std::move(activity), reconciliation};
}

}  // namespace tarvenel::store::shifts
