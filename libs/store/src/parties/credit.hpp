#pragma once
// The credit check of a sale on account: what a customer owes now, held against the customer's
// limit before a bill puts more on the account.

#include <cstdint>
#include <string>

#include "db/db.hpp"
#include "parties/parties.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::parties {

struct CustomerCredit {
    std::string name;
    std::int64_t credit_limit_minor = 0;
    std::int64_t balance_minor = 0;  // negative when the customer is in credit
};

// The customer's name, limit and balance, read in the caller's transaction (so the caller's own
// uncommitted documents count). The customer's row stays locked FOR NO KEY UPDATE until that
// transaction ends: two bills on account of one customer, at two tills, are held against the
// limit one after the other, the second seeing the first. (FOR NO KEY UPDATE, because each bill's
// sale_document already holds FOR KEY SHARE on the customer through its foreign key, and a
// stronger lock would deadlock two such bills.) A bill takes this lock after its till, series and
// returned-line locks and before it touches the store's device row. No customer: not_found.
CustomerCredit customer_credit(db::Transaction& tx, const Uuid& customer_id);

// The credit rule: throws bad_request "{name} would owe {owed} against a limit of {limit}" when
// the balance plus `on_account` is above the limit. An owed beyond 64 bits is over any limit.
void check_credit_limit(const CustomerCredit& credit, std::int64_t on_account);

}  // namespace tarvenel::store::parties
