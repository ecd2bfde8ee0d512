// Cash moving through an open shift without a sale, the rule every movement passes (also again at
// the close), and the shift's row.

#include <fmt/format.h>

#include "core/error.hpp"
#include "shifts/shifts.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::shifts {

namespace {

struct KindTexts {
    std::string_view code;
    std::string_view words;  // how a refusal names it
};

// The rows stand in the order of the enumerators of CashMovementKind: texts() indexes with the
// enum's value, and find_cash_movement_kind casts a row's index back to the enum. Reordering or
// inserting on one side only would silently turn one kind into another. paid_in has no words
// because new_cash_movement never refuses it for a missing reason.
constexpr KindTexts KINDS[] = {
    {"paid_in", ""},
    {"paid_out", "a paid out"},
    {"safe_drop", "a safe drop"},
};

const KindTexts& texts(CashMovementKind kind) { return KINDS[static_cast<std::size_t>(kind)]; }

constexpr std::string_view SHIFT_ROW = R"(
SELECT cashier_name, opened_at, closed_at, opening_float_minor, currency, declared_minor, expected_minor,
       variance_minor
  FROM shift WHERE id = $1 AND tenant_id = $2)";

// The lock is a fixed suffix of the statement, chosen here and nowhere else.
const std::string& header_sql(ShiftLock lock) {
    // Built once, on the first call, and kept for the life of the program, so the references
    // handed out stay valid. Each suffix starts with a space, as it follows directly on the last
    // parameter of the select.
    static const std::string plain(SHIFT_ROW);
    static const std::string no_key_update = plain + " FOR NO KEY UPDATE";
    static const std::string update = plain + " FOR UPDATE";
    switch (lock) {
        case ShiftLock::for_no_key_update:
            return no_key_update;
        case ShiftLock::for_update:
            return update;
        case ShiftLock::none:
            break;
    }
    return plain;
}

constexpr std::string_view INSERT_MOVEMENT = R"(
INSERT INTO cash_movement (id, shift_id, kind, amount_minor, currency, reason)
VALUES ($1, $2, $3, $4, $5, $6))";

}  // namespace

std::string_view cash_movement_code(CashMovementKind kind) { return texts(kind).code; }

std::optional<CashMovementKind> find_cash_movement_kind(std::string_view code) {
    for (std::size_t i = 0; i < std::size(KINDS); ++i) {
        if (KINDS[i].code == code) return static_cast<CashMovementKind>(i);
    }
    return std::nullopt;
}

ShiftError ShiftError::arithmetic(const money::MoneyError& e) {
    return {Variant::arithmetic, fmt::format("money error: {}", e.what())};
}

ShiftError ShiftError::not_positive() { return {Variant::not_positive, "a cash movement must be a positive amount"}; }

ShiftError ShiftError::reason_required(CashMovementKind kind) {
    return {Variant::reason_required, fmt::format("{} requires a reason", texts(kind).words)};
}

CashMovement new_cash_movement(CashMovementKind kind, std::int64_t amount_minor, Currency currency,
                               std::optional<std::string> reason, Instant occurred_at) {
    // The amount is judged before the reason, so a paid out of 0 without a reason is refused for
    // its amount. The smallest amount that passes is 1 minor unit.
    if (amount_minor < 1) throw ShiftError::not_positive();
    // Trimming serves the test only: a reason of three spaces counts as missing, while " change "
    // passes and is kept with its spaces. A paid_in passes with no reason at all.
    if (kind != CashMovementKind::paid_in && (!reason || unicode::trim(*reason).empty())) {
        throw ShiftError::reason_required(kind);
    }
    return {kind, Money{amount_minor, currency}, std::move(reason), occurred_at};
}

ShiftHeader load_shift_header(db::Executor& db, const Uuid& tenant_id, const Uuid& shift_id, ShiftLock lock) {
    // The tenant is part of the condition, so another tenant's shift gives the same not_found as
    // an id that does not exist.
    auto row = db.query_opt(header_sql(lock), {shift_id, tenant_id});
    if (!row) throw ApiError::not_found("shift", shift_id.str());
    return {
        .cashier_name = row->get<std::string>("cashier_name"),
        .opened_at = row->get<Instant>("opened_at"),
        .closed_at = row->get<std::optional<Instant>>("closed_at"),
        .opening_float_minor = row->get<int64_t>("opening_float_minor"),
        .currency = row->get<std::string>("currency"),
        .declared_minor = row->get<std::optional<int64_t>>("declared_minor"),
        .expected_minor = row->get<std::optional<int64_t>>("expected_minor"),
        .variance_minor = row->get<std::optional<int64_t>>("variance_minor"),
    };
}

Currency shift_currency(const ShiftHeader& header) {
    const auto currency = money::parse_currency(header.currency);
    if (!currency) throw ApiError::database(fmt::format("a shift in the unknown currency '{}'", header.currency));
    return *currency;
}

void append_cash_movement(db::Database& pool, const Uuid& tenant_id, const Uuid& shift_id, const RecordMovement& body) {
    auto tx = pool.begin();
    // Waits for a close in progress, and then sees it.
    const ShiftHeader header = load_shift_header(tx, tenant_id, shift_id, ShiftLock::for_no_key_update);
    // Tested before the kind and the amount, so a closed shift refuses even a malformed movement
    // with this message.
    if (header.closed_at) throw ApiError::bad_request("this shift is closed; cash cannot move through it");
    const auto kind = find_cash_movement_kind(body.kind);
    if (!kind) throw ApiError::bad_request(fmt::format("unknown movement '{}'", body.kind));
    try {
        // Called for its checks alone: the result is dropped and the insert below takes its values
        // from the body and the header. The time passed here is therefore not stored, and the
        // insert names no time column.
        new_cash_movement(*kind, body.amount_minor, shift_currency(header), body.reason, now());
    } catch (const ShiftError& e) {
        throw ApiError::bad_request(e.what());
    }
    // The kind can be written as sent because the lookup above accepts only an exact code. The
    // currency is the shift's own, since the request carries none.
    tx.execute(INSERT_MOVEMENT, {Uuid::v7(), shift_id, body.kind, body.amount_minor, header.currency, body.reason});
    tx.commit();
}

}  // namespace tarvenel::store::shifts
