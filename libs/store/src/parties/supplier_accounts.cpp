// The supplier side of the accounts: received purchases are owed, purchase returns credited, and
// payments to the supplier reduce what the shop owes.

#include "core/error.hpp"
#include "parties/accounts.hpp"

namespace tarvenel::store::parties {
namespace {

// Finding this row also proves that the supplier belongs to the tenant; the three entry queries
// below filter by supplier id alone.
constexpr std::string_view SUPPLIER_HEAD = R"(
SELECT s.name, t.base_currency FROM supplier s JOIN tenant t ON t.id = s.tenant_id WHERE s.id = $1 AND s.tenant_id = $2)";

// The three entry queries give the same seven columns in the same order, since append_entries
// reads them all; columns that a kind of entry lacks are typed NULLs. A purchase counts only once
// it is received.
constexpr std::string_view SUPPLIER_PURCHASES = R"(
SELECT p.received_at, 'purchase', p.number, p.gross_minor, NULL::text, NULL::text, NULL::text
  FROM purchase p
 WHERE p.supplier_id = $1 AND p.status = 'received'
 ORDER BY p.id)";

// Amounts are signed by their effect on the debt: a purchase of 10000, a return of 2000 and a
// payment of 3000 become 10000, -2000 and -3000, which leaves 5000 owed.
constexpr std::string_view SUPPLIER_RETURNS = R"(
SELECT r.returned_at, 'purchase_return', r.number, -r.gross_minor, NULL::text, NULL::text, NULL::text
  FROM purchase_return r
 WHERE r.supplier_id = $1
 ORDER BY r.id)";

// The left join keeps a payment whose user row is not found, with a NULL name; an inner join would
// drop it and overstate the debt.
constexpr std::string_view SUPPLIER_PAYMENTS = R"(
SELECT p.paid_at, 'payment', COALESCE(p.reference, ''), -p.amount_minor, p.method, p.note, u.display_name
  FROM supplier_payment p
  LEFT JOIN app_user u ON u.id = p.actor_id
 WHERE p.supplier_id = $1
 ORDER BY p.id)";

constexpr std::string_view INSERT_SUPPLIER_PAYMENT = R"(
INSERT INTO supplier_payment (id, tenant_id, store_id, supplier_id, purchase_id, amount_minor, currency, method,
                              reference, note, actor_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11))";

}  // namespace

AccountStatement supplier_statement(db::Executor& db, const Uuid& tenant_id, const Uuid& supplier_id) {
    auto head = db.query_opt(SUPPLIER_HEAD, {supplier_id, tenant_id});
    // This must come before the entries are read, as it is the only tenant check in the statement.
    if (!head) throw ApiError::not_found("supplier", supplier_id.str());
    std::vector<StatementEntry> entries;
    append_entries(db, SUPPLIER_PURCHASES, supplier_id, entries);
    append_entries(db, SUPPLIER_RETURNS, supplier_id, entries);
    append_entries(db, SUPPLIER_PAYMENTS, supplier_id, entries);
    return finish_statement(supplier_id, head->get<std::string>(0), head->get<std::string>(1), std::nullopt,
                            std::move(entries));
}

AccountStatement add_supplier_payment(db::Database& pool, const Session& session, std::string_view store_code,
                                      const Uuid& supplier_id, const Payment& payment) {
    auto tx = pool.begin();
    const StoreScope scope = open_payment(tx, session.tenant_id, store_code, payment, "supplier",
                                          "SELECT tenant_id FROM supplier WHERE id = $1", supplier_id);
    // A payment need not name a purchase; without one, purchase_id is stored as NULL.
    if (payment.purchase_id) {
        // Any status will do: a payment may settle a delivery before it is received.
        auto purchase = tx.query_opt("SELECT supplier_id FROM purchase WHERE id = $1", {*payment.purchase_id});
        // An unknown purchase and one of another supplier get the same answer. Throwing here comes
        // before the insert, so no payment is written.
        if (!purchase || purchase->get<Uuid>(0) != supplier_id) {
            throw ApiError::bad_request("that purchase is not from this supplier");
        }
    }
    // The values follow $1 to $11 of the insert. Tenant, store and currency come from the store's
    // scope and the user from the session, not from the request body. supplier_statement is passed
    // as a function, with its two ids after it.
    return commit_payment(tx, INSERT_SUPPLIER_PAYMENT,
                          {Uuid::v7(), scope.tenant_id, scope.store_id, supplier_id, payment.purchase_id,
                           payment.amount_minor, scope.base_currency, payment.method,
                           clean_payment_text(payment.reference), clean_payment_text(payment.note), session.user_id},
                          supplier_statement, scope.tenant_id, supplier_id);
}

}  // namespace tarvenel::store::parties
