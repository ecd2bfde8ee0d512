#pragma once
// Shifts: one cashier accountable for one till's drawer from the opening float to the counted
// close. Cash moves through an open shift without a sale (paid in, paid out, safe drops); the
// close works out what the drawer should hold from the float, the cash the shift's bills took and
// refunded and those movements, stores the count and the difference, and ends the shift for good.
//
// Row locks on the shift: a close holds FOR UPDATE from its first read to its update, and a
// movement takes FOR NO KEY UPDATE before it looks at the shift, so neither a second close nor a
// movement can slip in between a close's reads and its write. Bills take KEY SHARE on the shift
// through their foreign key, so a close also waits for the bills in flight and holds new ones
// until it commits.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"
#include "tarvenel/money/money.hpp"

namespace tarvenel::store::shifts {

using money::Currency;
using money::Money;

// ---- Opening ------------------------------------------------------------------------------------

struct OpenShift {
    std::string store_code;
    std::string till_code;
    std::string cashier_name;  // stored as sent, blank or not
    std::int64_t opening_float_minor = 0;
};

constexpr auto json_record(const OpenShift*) {
    return json::record("OpenShift", json::required("store_code", &OpenShift::store_code),
                        json::required("till_code", &OpenShift::till_code),
                        json::required("cashier_name", &OpenShift::cashier_name),
                        json::required("opening_float_minor", &OpenShift::opening_float_minor));
}

struct OpenedShift {
    Uuid shift_id;
    Instant opened_at;  // the clock after the insert, not the stored value
    std::string currency;
};

constexpr auto json_record(const OpenedShift*) {
    return json::record("OpenedShift", json::required("shift_id", &OpenedShift::shift_id),
                        json::required("opened_at", &OpenedShift::opened_at),
                        json::required("currency", &OpenedShift::currency));
}

struct CurrentShift {
    Uuid shift_id;
    std::string cashier_name;
    Instant opened_at;
    std::int64_t opening_float_minor = 0;
    std::string currency;
};

constexpr auto json_record(const CurrentShift*) {
    return json::record("CurrentShift", json::required("shift_id", &CurrentShift::shift_id),
                        json::required("cashier_name", &CurrentShift::cashier_name),
                        json::required("opened_at", &CurrentShift::opened_at),
                        json::required("opening_float_minor", &CurrentShift::opening_float_minor),
                        json::required("currency", &CurrentShift::currency));
}

// Opens a shift on the till; the unique index of open shifts decides between racing openings.
OpenedShift start_shift(db::Database& pool, const std::optional<Uuid>& tenant, const OpenShift& body);
// The till's open shift; none when it has none or the codes name no till.
std::optional<CurrentShift> find_open_shift(db::Executor& db, const std::optional<Uuid>& tenant,
                                            std::string_view store_code, std::string_view till_code);

// ---- Cash movements and their rules -------------------------------------------------------------

enum class CashMovementKind { paid_in, paid_out, safe_drop };

std::string_view cash_movement_code(CashMovementKind kind);
// Exactly "paid_in", "paid_out" or "safe_drop".
std::optional<CashMovementKind> find_cash_movement_kind(std::string_view code);

struct CashMovement {
    CashMovementKind kind = CashMovementKind::paid_in;
    Money amount;                       // above zero; the kind carries the direction
    std::optional<std::string> reason;  // as given, untrimmed
    Instant occurred_at;
};

// The error of the shift and drawer rules; its text is the message that goes out.
class ShiftError : public std::runtime_error {
  public:
    enum class Variant { arithmetic, not_positive, reason_required };

    // "money error: {}"
    static ShiftError arithmetic(const money::MoneyError& e);
    // "a cash movement must be a positive amount"
    static ShiftError not_positive();
    // "a paid out requires a reason", "a safe drop requires a reason"
    static ShiftError reason_required(CashMovementKind kind);

    Variant variant() const { return variant_; }

  private:
    ShiftError(Variant variant, const std::string& text) : std::runtime_error(text), variant_(variant) {}
    Variant variant_;
};

// The movement rule: an amount above zero, and a reason that is not blank (Unicode white space)
// on whatever leaves the drawer. Pure; throws ShiftError.
CashMovement new_cash_movement(CashMovementKind kind, std::int64_t amount_minor, Currency currency,
                               std::optional<std::string> reason, Instant occurred_at);

struct RecordMovement {
    std::string kind;
    std::int64_t amount_minor = 0;
    std::optional<std::string> reason;
};

constexpr auto json_record(const RecordMovement*) {
    return json::record("RecordMovement", json::required("kind", &RecordMovement::kind),
                        json::required("amount_minor", &RecordMovement::amount_minor),
                        json::optional("reason", &RecordMovement::reason));
}

// The shift's row.
struct ShiftHeader {
    std::string cashier_name;
    Instant opened_at;
    std::optional<Instant> closed_at;
    std::int64_t opening_float_minor = 0;
    std::string currency;
    std::optional<std::int64_t> declared_minor;
    std::optional<std::int64_t> expected_minor;
    std::optional<std::int64_t> variance_minor;
};

// The lock a reader of the shift's row takes, to the end of its transaction.
enum class ShiftLock { none, for_no_key_update, for_update };

// The shift is found by its id within `tenant_id`, as every route that names a shift by id finds
// it: not_found ("shift", id) when the tenant has no such shift.
ShiftHeader load_shift_header(db::Executor& db, const Uuid& tenant_id, const Uuid& shift_id,
                              ShiftLock lock = ShiftLock::none);

// The shift's currency as a Currency (the tenant's CHECK admits only known ones).
Currency shift_currency(const ShiftHeader& header);

// Appends the movement to the open shift, in one transaction that holds the shift's row.
void append_cash_movement(db::Database& pool, const Uuid& tenant_id, const Uuid& shift_id, const RecordMovement& body);

// ---- The report and the close -------------------------------------------------------------------

struct TenderTotal {
    std::string method;
    std::uint32_t count = 0;  // documents with at least one tender of the method
    Money amount;
};

struct ShiftActivity {
    std::vector<TenderTotal> tenders;  // by method, over every document but credit notes
    Money refunded_cash;
    Money discounts;
    std::uint32_t bill_count = 0;
    std::uint32_t refund_count = 0;
    std::uint32_t voided_lines = 0;
    std::uint32_t no_sale_opens = 0;
};

struct DrawerReconciliation {
    Money opening_float;
    Money cash_sales;
    Money refunded_cash;
    Money paid_in;
    Money paid_out;
    Money safe_drops;
    Money expected;
    Money declared;
    Money variance;  // declared - expected: below zero when the drawer is short
};

struct CloseShift {
    std::int64_t declared_minor = 0;  // any count, negative included
    std::optional<nlohmann::json> breakdown;
};

constexpr auto json_record(const CloseShift*) {
    return json::record("CloseShift", json::required("declared_minor", &CloseShift::declared_minor),
                        json::optional("breakdown", &CloseShift::breakdown));
}

struct ReportQuery {
    std::optional<std::string> kind;  // read and without effect
};

constexpr auto json_record(const ReportQuery*) {
    return json::record("ReportQuery", json::optional("kind", &ReportQuery::kind));
}

// The takings and counters of the shift's documents and audit events, in `currency`.
ShiftActivity load_shift_activity(db::Executor& db, const Uuid& shift_id, Currency currency);
// The shift's movements in time order, each through the movement rule again: unbalanced with the
// rule's text for a row it refuses.
std::vector<CashMovement> load_cash_movements(db::Executor& db, const Uuid& shift_id, Currency currency);
// Expected cash and variance with checked arithmetic. A currency mismatch names the shift's
// currency first, except for the declared amount, which is named first. Throws ShiftError.
DrawerReconciliation reconcile_drawer(std::int64_t opening_float_minor, Currency currency,
                                      const ShiftActivity& activity, std::span<const CashMovement> movements,
                                      const Money& declared);

// Both routes' answer: with `reconciliation` the close's form ("z", the full reconciliation),
// without it the report's (kind by the stored close, the stored figures).
struct ShiftReport {
    Uuid shift_id;
    ShiftHeader header;
    ShiftActivity activity;
    std::optional<DrawerReconciliation> reconciliation;
};

// The report as it is answered. Every member, at every level, is declared in ascending byte order
// of its name: the report has always been answered with its keys sorted.
struct TenderTotalReply {
    std::int64_t amount_minor = 0;
    std::uint32_t count = 0;
    std::string method;
};

struct ShiftActivityReply {
    std::uint32_t bill_count = 0;
    std::int64_t discounts_minor = 0;
    std::uint32_t no_sale_opens = 0;
    std::uint32_t refund_count = 0;
    std::int64_t refunded_cash_minor = 0;
    std::vector<TenderTotalReply> tenders;
    std::uint32_t voided_lines = 0;
};

// The drawer's figures: all of them as the close worked them out, or the three a closed shift
// keeps (each null where it kept none), the others then left out.
struct DrawerFiguresReply {
    std::optional<bool> balanced;
    std::optional<std::int64_t> cash_sales_minor;
    std::optional<std::int64_t> declared_minor;
    std::optional<std::int64_t> expected_minor;
    std::optional<std::int64_t> opening_float_minor;
    std::optional<std::int64_t> paid_in_minor;
    std::optional<std::int64_t> paid_out_minor;
    std::optional<std::int64_t> refunded_cash_minor;
    std::optional<std::int64_t> safe_drops_minor;
    std::optional<bool> is_short;
    std::optional<std::int64_t> variance_minor;
};

// The close's form leaves out the opening float (its reconciliation holds it); the report's form
// has it, and a null reconciliation while the shift is open.
struct ShiftReportReply {
    ShiftActivityReply activity;
    std::string cashier;
    std::optional<Instant> closed_at;
    std::string currency;
    std::string kind;
    Instant opened_at;
    std::optional<std::int64_t> opening_float_minor;
    std::optional<DrawerFiguresReply> reconciliation;
    Uuid shift_id;
};

constexpr auto json_record(const TenderTotalReply*) {
    return json::record("TenderTotalReply", json::required("amount_minor", &TenderTotalReply::amount_minor),
                        json::required("count", &TenderTotalReply::count),
                        json::required("method", &TenderTotalReply::method));
}

constexpr auto json_record(const ShiftActivityReply*) {
    using A = ShiftActivityReply;
    return json::record("ShiftActivityReply", json::required("bill_count", &A::bill_count),
                        json::required("discounts_minor", &A::discounts_minor),
                        json::required("no_sale_opens", &A::no_sale_opens),
                        json::required("refund_count", &A::refund_count),
                        json::required("refunded_cash_minor", &A::refunded_cash_minor),
                        json::required("tenders", &A::tenders), json::required("voided_lines", &A::voided_lines));
}

constexpr auto json_record(const DrawerFiguresReply*) {
    using D = DrawerFiguresReply;
    return json::record(
        "DrawerFiguresReply", json::optional("balanced", &D::balanced).omit_when_absent(),
        json::optional("cash_sales_minor", &D::cash_sales_minor).omit_when_absent(),
        json::optional("declared_minor", &D::declared_minor), json::optional("expected_minor", &D::expected_minor),
        json::optional("opening_float_minor", &D::opening_float_minor).omit_when_absent(),
        json::optional("paid_in_minor", &D::paid_in_minor).omit_when_absent(),
        json::optional("paid_out_minor", &D::paid_out_minor).omit_when_absent(),
        json::optional("refunded_cash_minor", &D::refunded_cash_minor).omit_when_absent(),
        json::optional("safe_drops_minor", &D::safe_drops_minor).omit_when_absent(),
        json::optional("short", &D::is_short).omit_when_absent(), json::optional("variance_minor", &D::variance_minor));
}

constexpr auto json_record(const ShiftReportReply*) {
    using R = ShiftReportReply;
    return json::record("ShiftReportReply", json::required("activity", &R::activity),
                        json::required("cashier", &R::cashier), json::optional("closed_at", &R::closed_at),
                        json::required("currency", &R::currency), json::required("kind", &R::kind),
                        json::required("opened_at", &R::opened_at),
                        json::optional("opening_float_minor", &R::opening_float_minor).omit_when_absent(),
                        json::optional("reconciliation", &R::reconciliation), json::required("shift_id", &R::shift_id));
}

ShiftReportReply write_shift_report(const ShiftReport& report);

ShiftReport load_shift_report(db::Database& pool, const Uuid& tenant_id, const Uuid& shift_id);
// Reconciles and closes the shift in one transaction that holds its row.
ShiftReport settle_shift(db::Database& pool, const Uuid& tenant_id, const Uuid& shift_id, const CloseShift& body);

}  // namespace tarvenel::store::shifts
