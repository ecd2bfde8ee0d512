// Writing ledger entries and voiding them.

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "ledger/ledger.hpp"
#include "setup/numbering.hpp"
#include "tarvenel/money/money.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::ledger {

namespace {

constexpr std::string_view CATEGORY_DIRECTION =
    "SELECT direction FROM ledger_category WHERE id = $1 AND tenant_id = $2";

// FOR NO KEY UPDATE serialises the store's ledger writers as well as FOR UPDATE would, but leaves
// alone the FOR KEY SHARE that the foreign-key checks of bill and shift inserts take on the same
// row, so a slow ledger write never holds up the tills.
constexpr std::string_view SUPPLIER_OF_TENANT = "SELECT 1 FROM supplier WHERE id = $1 AND tenant_id = $2";
constexpr std::string_view CUSTOMER_OF_TENANT = "SELECT 1 FROM customer WHERE id = $1 AND tenant_id = $2";

constexpr std::string_view LOCK_STORE = "SELECT id FROM store WHERE id = $1 FOR NO KEY UPDATE";

// A number taken already can only be the other direction's under a shared prefix (each store's
// numbers carry its code, and each direction counts past its own highest number); DO NOTHING lets
// the caller say so instead of failing the transaction.
constexpr std::string_view INSERT_ENTRY = R"(
INSERT INTO ledger_entry
  (id, tenant_id, store_id, category_id, direction, number, entry_date,
   description, reference, supplier_id, customer_id, currency,
   net_minor, tax_minor, gross_minor, method, created_by)
VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17)
ON CONFLICT ON CONSTRAINT ledger_entry_tenant_id_number_key DO NOTHING)";

// Every summary of a direction (a month's, a period's, the VAT report's) adds up entries of the
// store's history that are not void, none of them negative, so no summary can pass the sum of all
// of them: an entry that would take that sum past 64 bits is refused, and none that is kept can
// leave a summary that cannot be read. The writers are serialised by the store's lock, so no
// other entry joins the sum between this read and the insert.
constexpr std::string_view TOTALS_HAVE_ROOM = R"(
SELECT COALESCE(sum(e.gross_minor), 0) + $3 <= 9223372036854775807
  FROM ledger_entry e
 WHERE e.store_id = $1 AND e.direction = $2 AND e.voided_at IS NULL)";

constexpr std::string_view TOTALS_TOO_LARGE =
    "the ledger's totals would pass the largest amount the store can keep: check the amount; nothing was recorded";

constexpr std::string_view VOID_ENTRY = R"(
UPDATE ledger_entry SET voided_at = now(), voided_reason = $2
 WHERE id = $1 AND tenant_id = $3 AND voided_at IS NULL)";

constexpr std::string_view DEFAULT_ACTOR = "back office";

}  // namespace

void check_ledger_direction(std::string_view direction) {
    if (direction != "expense" && direction != "income") {
        throw ApiError::bad_request(fmt::format("direction must be expense or income, not {}", direction));
    }
}

CreatedEntry record_ledger_entry(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                                 const SaveEntry& body) {
    check_ledger_direction(body.direction);
    if (body.net_minor < 0 || body.tax_minor < 0) {
        throw ApiError::bad_request("an amount cannot be negative — record the other direction instead");
    }
    if (body.net_minor == 0 && body.tax_minor == 0) throw ApiError::bad_request("an entry needs an amount");

    auto tx = pool.begin();
    const StoreScope store = store_scope(tx, store_code, tenant);
    auto category = tx.query_opt(CATEGORY_DIRECTION, {body.category_id, store.tenant_id});
    if (!category) throw ApiError::not_found("category", body.category_id.str());
    const std::string category_direction = category->get<std::string>(0);
    if (category_direction != body.direction) {
        throw ApiError::bad_request(fmt::format("that category is for {}, not {}", category_direction, body.direction));
    }

    // The party an entry names is one of the tenant's: the key alone would take another tenant's,
    // and an id that names none would fail the insert.
    const bool expense = body.direction == "expense";
    if (const auto& party = expense ? body.supplier_id : body.customer_id) {
        if (!tx.query_opt(expense ? SUPPLIER_OF_TENANT : CUSTOMER_OF_TENANT, {*party, store.tenant_id})) {
            throw ApiError::not_found(expense ? "supplier" : "customer", party->str());
        }
    }

    tx.query(LOCK_STORE, {store.store_id});
    const setup::NumberFormat format = setup::number_format_lookup(tx, store.tenant_id, body.direction);
    const std::int64_t sequence = setup::next_document_number(tx, store.store_id, body.direction);
    const std::string number = setup::format_office_number(format, store_code, sequence);

    std::int64_t gross = 0;
    try {
        gross = money::checked_add(body.net_minor, body.tax_minor);
    } catch (const money::MoneyError& e) {
        throw ApiError::database(fmt::format("{}: the gross of a ledger entry", e.what()));
    }
    if (!tx.query_one(TOTALS_HAVE_ROOM, {store.store_id, body.direction, gross}).get<bool>(0)) {
        throw ApiError::bad_request(std::string(TOTALS_TOO_LARGE));
    }

    const Uuid id = Uuid::v7();
    std::optional<std::string> reference;
    if (body.reference) {
        std::string trimmed = unicode::trim(*body.reference);
        if (!trimmed.empty()) reference = std::move(trimmed);
    }
    const int64_t written = tx.execute(
        INSERT_ENTRY, {id, store.tenant_id, store.store_id, body.category_id, body.direction, number, body.entry_date,
                       unicode::trim(body.description), reference, expense ? body.supplier_id : std::nullopt,
                       expense ? std::nullopt : body.customer_id, store.base_currency, body.net_minor, body.tax_minor,
                       gross, body.method, body.actor ? db::Param(*body.actor) : db::Param(DEFAULT_ACTOR)});
    if (written == 0) {
        throw ApiError::conflict(fmt::format(
            "number {} is already used: expenses and income share the prefix {}; give one of them its own prefix in "
            "the numbering settings",
            number, format.prefix));
    }
    tx.commit();
    return {id, number};
}

void mark_entry_void(db::Executor& db, const Uuid& tenant_id, const Uuid& id, const VoidEntry& body) {
    const std::string reason = unicode::trim(body.reason);
    if (reason.empty()) throw ApiError::bad_request("voiding an entry needs a reason — it stays on the record");
    if (db.execute(VOID_ENTRY, {id, reason, tenant_id}) == 0) {
        throw ApiError::bad_request("that entry does not exist or is already void");
    }
}

}  // namespace tarvenel::store::ledger
