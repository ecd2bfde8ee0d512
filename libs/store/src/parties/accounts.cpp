/*
 * Builds a customer's account statement from tenders and payments, and records payments against
 * it. For a statement, append_entries gathers signed rows into one vector and finish_statement
 * sorts and totals them. For a payment, open_payment checks the request inside an open
 * transaction, then commit_payment inserts the row, reads the statement back through a function
 * pointer and commits. The SQL texts and the reader are parameters, so those steps are not tied to
 * customers.
 */
#include "parties/accounts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/error.hpp"

namespace tarvenel::store::parties {
namespace {

// Matched exactly, so "Cash" is refused. The refusal text in check_payment_amount spells the same
// names out and has to change with this list.
constexpr std::array<std::string_view, 5> PAYMENT_METHODS = {"cash", "card", "bank", "cheque", "other"};
constexpr std::size_t PAYMENT_TEXT_LIMIT = 120;
constexpr std::string_view TOTAL_TOO_LARGE =
    "the account's totals would pass the largest amount the store can keep: check the amount; nothing was recorded";

// Every entry query gives the same columns: at, kind, reference, amount, method, note, actor.
// Amounts are signed in SQL, where a value that cannot be negated fails the statement instead of
// wrapping. Rows of one time come in the order they were recorded.
constexpr std::string_view CUSTOMER_HEAD = R"(
SELECT c.name, c.credit_limit_minor, t.base_currency FROM customer c JOIN tenant t ON t.id = c.tenant_id
 WHERE c.id = $1 AND c.tenant_id = $2)";

// Only the part of a bill put on account counts: 1000 settled as 400 cash and 600 on account shows
// as 600. A document with two account tenders gives two entries. The query does not test the
// tenant, so customer_statement has to find the customer within the tenant first.
constexpr std::string_view CUSTOMER_TENDERS = R"(
SELECT d.issued_at, CASE WHEN d.kind = 'tax_invoice' THEN 'invoice' ELSE d.kind END, d.number,
       CASE WHEN d.kind = 'credit_note' THEN -t.amount_minor ELSE t.amount_minor END,
       NULL::text, NULL::text, u.display_name
  FROM tender t
  JOIN sale_document d ON d.id = t.document_id
  LEFT JOIN app_user u ON u.id = d.cashier_id
 WHERE d.customer_id = $1 AND t.method = 'account'
 ORDER BY d.id, t.id)";

// The reference may be NULL in the table but is a plain string in StatementEntry, hence the
// COALESCE.
constexpr std::string_view CUSTOMER_PAYMENTS = R"(
SELECT p.received_at, 'payment', COALESCE(p.reference, ''), -p.amount_minor, p.method, p.note, u.display_name
  FROM customer_payment p
  LEFT JOIN app_user u ON u.id = p.actor_id
 WHERE p.customer_id = $1
 ORDER BY p.id)";

constexpr std::string_view INSERT_CUSTOMER_PAYMENT = R"(
INSERT INTO customer_payment (id, tenant_id, store_id, customer_id, amount_minor, currency, method, reference, note,
                              actor_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10))";

// Columns are read by position into the members of StatementEntry in their declared order, so a
// query, this list and the struct must change together. The first four are read as plain values,
// the last three may be NULL.
StatementEntry entry_from(const db::Row& row) {
    return {row.get<Instant>(0),
            row.get<std::string>(1),
            row.get<std::string>(2),
            row.get<std::int64_t>(3),
            row.get<std::optional<std::string>>(4),
            row.get<std::optional<std::string>>(5),
            row.get<std::optional<std::string>>(6)};
}

// Both bounds are tested before the cast, which would otherwise silently give a different number.
// The error's database kind is what commit_payment looks for.
std::int64_t total(Int128 sum) {
    if (sum > std::numeric_limits<std::int64_t>::max() || sum < std::numeric_limits<std::int64_t>::min()) {
        throw ApiError::database("an account total does not fit in 64 bits");
    }
    return static_cast<std::int64_t>(sum);
}

}  // namespace

void append_entries(db::Executor& db, std::string_view sql, const Uuid& party_id, std::vector<StatementEntry>& out) {
    for (const auto& row : db.query(sql, {party_id})) out.push_back(entry_from(row));
}

StoreScope open_payment(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                        const Payment& payment, std::string_view party, std::string_view party_tenant_sql,
                        const Uuid& party_id) {
    // The store comes first because its tenant is what the party is compared with below. The order
    // also settles which error a request wrong in several ways gets: store, then amount and
    // method, then party.
    StoreScope scope = store_scope(db, store_code, tenant);
    check_payment_amount(payment);
    auto row = db.query_opt(party_tenant_sql, {party_id});
    if (!row || row->get<Uuid>(0) != scope.tenant_id) throw ApiError::not_found(std::string(party), party_id.str());
    return scope;
}

AccountStatement commit_payment(db::Transaction& tx, std::string_view insert_sql, const db::Params& row,
                                StatementReader statement, const Uuid& tenant_id, const Uuid& party_id) {
    // Inserted before the statement is read, so that the returned totals and entries already
    // include this payment.
    tx.execute(insert_sql, row);
    AccountStatement out;
    try {
        out = statement(tx, tenant_id, party_id);
    } catch (const ApiError& e) {
        // The reader's only database failure is a total past 64 bits (a failed query is a DbError):
        // the amount just written took it there, which the staff can mend. Nothing is committed.
        if (e.kind() == ApiError::Kind::database) throw ApiError::bad_request(std::string(TOTAL_TOO_LARGE));
        // Other kinds, such as not_found from the reader, pass on unchanged and also skip the
        // commit.
        throw;
    }
    tx.commit();
    return out;
}

void check_payment_amount(const Payment& payment) {
    // The statement negates payments, so a stored -500 would read as a charge of 500. A positive
    // 64-bit amount can also always be negated without overflow.
    if (payment.amount_minor <= 0) throw ApiError::bad_request("a payment must be more than nothing");
    if (std::find(PAYMENT_METHODS.begin(), PAYMENT_METHODS.end(), payment.method) == PAYMENT_METHODS.end()) {
        throw ApiError::bad_request(
            fmt::format("'{}' is not a payment method (cash, card, bank, cheque, other)", payment.method));
    }
}

std::optional<std::string> clean_payment_text(const std::optional<std::string>& text) {
    std::optional<std::string> out = optional_text(text);
    if (!out) return out;
    // Cut after the 120th character: at the lead byte of the 121st scalar value.
    std::size_t scalars = 0;
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so only the other bytes are
    // counted. With 121 two-byte letters (242 bytes), the count is 120 when i reaches 240, and the
    // text is cut to 240 bytes without splitting a letter. A text of exactly 120 is left whole.
    for (std::size_t i = 0; i < out->size(); ++i) {
        const auto byte = static_cast<unsigned char>((*out)[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (scalars == PAYMENT_TEXT_LIMIT) {
            out->resize(i);
            break;
        }
        ++scalars;
    }
    return out;
}

AccountStatement finish_statement(const Uuid& id, std::string name, std::string currency,
                                  std::optional<std::int64_t> credit_limit_minor, std::vector<StatementEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const StatementEntry& a, const StatementEntry& b) { return a.at > b.at; });
    // Summed in 128 bits, so that adding many amounts, or negating the lowest 64-bit one, cannot
    // overflow before total() checks the result.
    Int128 charged = 0;
    Int128 credited = 0;
    Int128 paid = 0;
    for (const auto& e : entries) {
        // Payments are picked out by kind first: their amounts are negative too and would
        // otherwise be counted as credits. An invoice of 1000, a credit note of -200 and a payment
        // of -300 give charged 1000, credited 200, paid 300 and a balance of 500.
        if (e.kind == "payment") {
            paid -= e.amount_minor;
        } else if (e.amount_minor > 0) {
            charged += e.amount_minor;
        } else {
            credited -= e.amount_minor;
        }
    }
    AccountStatement out;
    out.id = id;
    out.name = std::move(name);
    out.currency = std::move(currency);
    out.credit_limit_minor = credit_limit_minor;
    out.charged_minor = total(charged);
    out.credited_minor = total(credited);
    out.paid_minor = total(paid);
    // Taken from the wide sums, so the balance equals the plain sum of the entries' amounts. Each
    // of the four totals is checked on its own, and one that does not fit refuses the whole
    // statement.
    out.balance_minor = total(charged - credited - paid);
    out.entries = std::move(entries);
    return out;
}

AccountStatement customer_statement(db::Executor& db, const Uuid& tenant_id, const Uuid& customer_id) {
    auto head = db.query_opt(CUSTOMER_HEAD, {customer_id, tenant_id});
    if (!head) throw ApiError::not_found("customer", customer_id.str());
    std::vector<StatementEntry> entries;
    append_entries(db, CUSTOMER_TENDERS, customer_id, entries);
    append_entries(db, CUSTOMER_PAYMENTS, customer_id, entries);
    // The head selects name, limit, currency, while finish_statement takes the currency before the
    // limit, hence columns 0, 2, 1.
    return finish_statement(customer_id, head->get<std::string>(0), head->get<std::string>(2),
                            head->get<std::int64_t>(1), std::move(entries));
}

nlohmann::ordered_json write_account_statement(const AccountStatement& s) { return json::write(s); }

AccountStatement add_customer_payment(db::Database& pool, const Session& session, std::string_view store_code,
                                      const Uuid& customer_id, const Payment& payment) {
    auto tx = pool.begin();
    const StoreScope scope = open_payment(tx, session.tenant_id, store_code, payment, "customer",
                                          "SELECT tenant_id FROM customer WHERE id = $1", customer_id);
    // The values follow the column order of INSERT_CUSTOMER_PAYMENT. A version 7 UUID starts with
    // its creation time, which is what lets ORDER BY p.id stand for the order of recording. The
    // currency is the store scope's base currency, not something the client sends.
    return commit_payment(
        tx, INSERT_CUSTOMER_PAYMENT,
        {Uuid::v7(), scope.tenant_id, scope.store_id, customer_id, payment.amount_minor, scope.base_currency,
         payment.method, clean_payment_text(payment.reference), clean_payment_text(payment.note), session.user_id},
        customer_statement, scope.tenant_id, customer_id);
}

}  // namespace tarvenel::store::parties
