#pragma once
// Accounts between the shop and its parties: customers who buy on account owe the shop, the shop
// owes its suppliers for goods received. No balance is stored: a statement is summed afresh from
// the documents and payments behind it on every request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "parties/parties.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::parties {

// The body of both payment routes. A customer payment reads `purchase_id` and ignores it.
struct Payment {
    std::int64_t amount_minor = 0;
    std::string method;
    std::optional<std::string> reference;
    std::optional<std::string> note;
    std::optional<Uuid> purchase_id;
};

// The reference and the note are cut to 120 characters where they are kept.
constexpr auto json_record(const Payment*) {
    return json::record(
        "Payment", json::required("amount_minor", &Payment::amount_minor), json::required("method", &Payment::method),
        json::optional("reference", &Payment::reference).unbounded(),
        json::optional("note", &Payment::note).unbounded(), json::optional("purchase_id", &Payment::purchase_id));
}

struct StatementEntry {
    Instant at;
    std::string kind;
    std::string reference;
    std::int64_t amount_minor = 0;  // its effect on the balance
    std::optional<std::string> method;
    std::optional<std::string> note;
    std::optional<std::string> actor;
};

struct AccountStatement {
    Uuid id;
    std::string name;
    std::string currency;
    std::int64_t balance_minor = 0;
    std::optional<std::int64_t> credit_limit_minor;  // customers only
    std::int64_t charged_minor = 0;
    std::int64_t credited_minor = 0;
    std::int64_t paid_minor = 0;
    std::vector<StatementEntry> entries;  // newest first
};

// Both written with the optional members left out when absent, never as null.
constexpr auto json_record(const StatementEntry*) {
    return json::record("StatementEntry", json::required("at", &StatementEntry::at),
                        json::required("kind", &StatementEntry::kind),
                        json::required("reference", &StatementEntry::reference),
                        json::required("amount_minor", &StatementEntry::amount_minor),
                        json::optional("method", &StatementEntry::method).omit_when_absent(),
                        json::optional("note", &StatementEntry::note).omit_when_absent(),
                        json::optional("actor", &StatementEntry::actor).omit_when_absent());
}

constexpr auto json_record(const AccountStatement*) {
    return json::record("AccountStatement", json::required("id", &AccountStatement::id),
                        json::required("name", &AccountStatement::name),
                        json::required("currency", &AccountStatement::currency),
                        json::required("balance_minor", &AccountStatement::balance_minor),
                        json::optional("credit_limit_minor", &AccountStatement::credit_limit_minor).omit_when_absent(),
                        json::required("charged_minor", &AccountStatement::charged_minor),
                        json::required("credited_minor", &AccountStatement::credited_minor),
                        json::required("paid_minor", &AccountStatement::paid_minor),
                        json::required("entries", &AccountStatement::entries));
}

// Amount above 0 and one of the five methods, or bad_request.
void check_payment_amount(const Payment& payment);

// A reference or note as stored: trimmed, NULL when nothing is left, else its first 120 characters.
std::optional<std::string> clean_payment_text(const std::optional<std::string>& text);

// Sorts the entries newest first (entries of one time keep the order they came in) and totals
// them. A total beyond 64 bits is a database failure: the rows behind it cannot be summed.
AccountStatement finish_statement(const Uuid& id, std::string name, std::string currency,
                                  std::optional<std::int64_t> credit_limit_minor, std::vector<StatementEntry> entries);

// The statements, read on `db` (the pool, or the transaction that has just recorded a payment).
// The party is found by its id within `tenant_id`: another tenant's is unknown (not_found).
AccountStatement customer_statement(db::Executor& db, const Uuid& tenant_id, const Uuid& customer_id);
AccountStatement supplier_statement(db::Executor& db, const Uuid& tenant_id, const Uuid& supplier_id);

// The pieces both sides build from. Every entry query selects, in order: at, kind, reference,
// amount, method, note and actor; its rows are appended to `out`.
void append_entries(db::Executor& db, std::string_view sql, const Uuid& party_id, std::vector<StatementEntry>& out);
// The first steps of a payment: the store, the amount and method, and the party, which must be of
// the store's tenant (`party_tenant_sql` gives its tenant_id; none, or another: not_found(party)).
StoreScope open_payment(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                        const Payment& payment, std::string_view party, std::string_view party_tenant_sql,
                        const Uuid& party_id);
// The last steps of a payment: its row is written and the party's statement read in the one
// transaction, which is committed only then. A statement whose totals the payment takes past 64
// bits refuses the payment (bad_request, with a text for the staff) and writes nothing.
using StatementReader = AccountStatement (*)(db::Executor&, const Uuid&, const Uuid&);
AccountStatement commit_payment(db::Transaction& tx, std::string_view insert_sql, const db::Params& row,
                                StatementReader statement, const Uuid& tenant_id, const Uuid& party_id);

nlohmann::ordered_json write_account_statement(const AccountStatement& statement);

// Record a payment and answer the party's statement with it. The statement is read in the
// payment's transaction, before the commit: a failure to build it records nothing, so a client
// that retries after an error never pays twice.
AccountStatement add_customer_payment(db::Database& pool, const Session& session, std::string_view store_code,
                                      const Uuid& customer_id, const Payment& payment);
AccountStatement add_supplier_payment(db::Database& pool, const Session& session, std::string_view store_code,
                                      const Uuid& supplier_id, const Payment& payment);

}  // namespace tarvenel::store::parties
