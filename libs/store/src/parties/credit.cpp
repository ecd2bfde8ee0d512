#include "parties/credit.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "tarvenel/money/money.hpp"

namespace tarvenel::store::parties {
namespace {

// The lock has a statement of its own: a balance summed in the locking statement would come from
// the snapshot taken before the wait, and miss the bill that held the lock.
constexpr std::string_view LOCK_CUSTOMER = R"(
SELECT c.name, c.credit_limit_minor FROM customer c WHERE c.id = $1 FOR NO KEY UPDATE)";

// The customer statement's rule: account tenders, credit notes negative, less the payments.
constexpr std::string_view CUSTOMER_BALANCE = R"(
SELECT COALESCE((SELECT sum(CASE WHEN d.kind = 'credit_note' THEN -t.amount_minor ELSE t.amount_minor END)
                   FROM tender t JOIN sale_document d ON d.id = t.document_id
                  WHERE d.customer_id = $1 AND t.method = 'account'), 0)::bigint
     - COALESCE((SELECT sum(p.amount_minor) FROM customer_payment p WHERE p.customer_id = $1), 0)::bigint)";

}  // namespace

CustomerCredit customer_credit(db::Transaction& tx, const Uuid& customer_id) {
    auto row = tx.query_opt(LOCK_CUSTOMER, {customer_id});
    if (!row) throw ApiError::not_found("customer", customer_id.str());
    CustomerCredit credit{row->get<std::string>(0), row->get<std::int64_t>(1), 0};
    credit.balance_minor = tx.query_one(CUSTOMER_BALANCE, {customer_id}).get<std::int64_t>(0);
    return credit;
}

void check_credit_limit(const CustomerCredit& credit, std::int64_t on_account) {
    const Int128 owed = Int128{credit.balance_minor} + on_account;
    if (owed > credit.credit_limit_minor) {
        throw ApiError::bad_request(fmt::format("{} would owe {} against a limit of {}", credit.name,
                                                money::format_minor(owed),
                                                money::format_minor(credit.credit_limit_minor)));
    }
}

}  // namespace tarvenel::store::parties
