/*
 * Lists a tenant's customers with their sales figures, and adds, changes and switches them on or
 * off. Listing and adding get the tenant from a store code, while changing and toggling are given
 * it and match it in the WHERE clause. Both writers run validate_customer on the raw body before
 * customer_params puts it into stored form, and the two SQL texts rely on the order of the values
 * that function appends.
 */
#include "parties/customers.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::parties {
namespace {

// The typed text is folded by the same SQL function as the stored name and code: folding it in
// the server instead would miss every letter on which the two tables of accents differ.
constexpr std::string_view SELECT_CUSTOMERS = R"(
SELECT c.id, c.code, c.name, c.buyer_type, c.tan, c.brn, c.nic, c.phone, c.email, c.address,
       c.credit_limit_minor, c.active, f.bills, f.spent, f.last_seen
  FROM customer c
 CROSS JOIN (SELECT '%' || tarvenel_fold($3::text) || '%' AS pattern) s
 CROSS JOIN LATERAL (
       SELECT count(*) AS bills, COALESCE(sum(d.gross_minor), 0) AS spent, max(d.issued_at) AS last_seen
         FROM sale_document d
        WHERE d.customer_id = c.id AND d.kind IN ('tax_invoice', 'bill_of_supply')) f
 WHERE c.tenant_id = $1
   AND ($2::boolean OR c.active)
   AND (s.pattern IS NULL OR tarvenel_fold(c.name) LIKE s.pattern OR tarvenel_fold(c.code) LIKE s.pattern
        OR c.phone LIKE s.pattern)
 ORDER BY c.active DESC, c.name)";

// $1 and $2 are the id and the tenant, $3 to $12 the ten values of customer_params. The active
// column is not set here, so a new row takes the table's default.
constexpr std::string_view INSERT_CUSTOMER = R"(
INSERT INTO customer (id, tenant_id, code, name, buyer_type, tan, brn, nic, phone, email, address, credit_limit_minor)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12))";

// The tenant is $12, after the shared values, so that these stay together as $2 to $11. The active
// flag is left as it is, which keeps an edit from reviving a customer who was switched off.
constexpr std::string_view UPDATE_CUSTOMER = R"(
UPDATE customer
   SET code = $2, name = $3, buyer_type = $4, tan = $5, brn = $6, nic = $7, phone = $8, email = $9,
       address = $10, credit_limit_minor = $11
 WHERE id = $1 AND tenant_id = $12)";

// The stored form of a body, after the identifying parameters that come before it.
db::Params customer_params(db::Params head, const SaveCustomer& body) {
    // Code, name and address are stored as text even when trimming empties them, whereas the
    // optional fields become NULL. The buyer type goes in untouched, because validate_customer has
    // accepted only its exact spellings.
    head.insert(head.end(),
                {unicode::trim(body.code), unicode::trim(body.name), body.buyer_type, optional_text(body.tan),
                 optional_text(body.brn), optional_text(body.nic), optional_text(body.phone), optional_text(body.email),
                 unicode::trim(body.address), body.credit_limit_minor});
    return head;
}

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

}  // namespace

void validate_customer(const SaveCustomer& body) {
    // Tested after trimming, since the trimmed text is what gets stored: a name of three spaces
    // would end up empty.
    if (blank(body.name)) throw ApiError::bad_request("a customer needs a name");
    if (blank(body.code)) throw ApiError::bad_request("a customer needs a code");
    if (body.buyer_type == "VATR") {
        // Only the presence of a TAN is required, not any format, and an NVTR customer may have
        // one as well.
        if (!optional_text(body.tan)) {
            throw ApiError::bad_request("a VAT-registered customer must have a TAN — the invoice carries it");
        }
    } else if (body.buyer_type != "NVTR") {
        throw ApiError::bad_request("buyer type must be VATR (VAT registered) or NVTR");
    }
}

std::vector<CustomerRow> load_customers(db::Executor& db, std::string_view store_code, const PartyListQuery& query,
                                        const std::optional<Uuid>& tenant) {
    const Uuid tenant_id = store_scope(db, store_code, tenant).tenant_id;
    std::vector<CustomerRow> out;
    // The values fill $1 to $3 in order. A NULL pattern switches the text filter off and leaves
    // the tenant and active tests.
    for (const auto& row : db.query(SELECT_CUSTOMERS, {tenant_id, query.include_inactive, search_text(query)})) {
        // Columns are taken in SELECT order. The last three are aggregates over invoices and bills
        // of supply, so a customer without any still gets a row, with 0, 0 and NULL. Credit notes
        // are not subtracted: a bill of 1000 with a credit note of 200 still counts as 1000 spent.
        out.push_back({row.get<Uuid>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<std::string>(3),
                       row.get<std::optional<std::string>>(4), row.get<std::optional<std::string>>(5),
                       row.get<std::optional<std::string>>(6), row.get<std::optional<std::string>>(7),
                       row.get<std::optional<std::string>>(8), row.get<std::string>(9), row.get<std::int64_t>(10),
                       row.get<bool>(11), lenient_count(row, 12), lenient_count(row, 13), lenient_instant(row, 14)});
    }
    return out;
}

Uuid add_customer(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view store_code,
                  const SaveCustomer& body) {
    const Uuid tenant_id = store_scope(db, store_code, tenant).tenant_id;
    validate_customer(body);
    const Uuid id = Uuid::v7();
    // The message quotes the code trimmed, as it would be stored, so " A1 " is reported as A1.
    write_party(db, INSERT_CUSTOMER, customer_params({id, tenant_id}, body),
                fmt::format("a customer with the code {} already exists", unicode::trim(body.code)));
    return id;
}

void change_customer(db::Executor& db, const Uuid& tenant_id, const Uuid& id, const SaveCustomer& body) {
    validate_customer(body);
    db::Params params = customer_params({id}, body);
    // Has to come after the shared values, as the UPDATE reads the tenant from $12.
    params.push_back(tenant_id);
    const std::int64_t updated = write_party(db, UPDATE_CUSTOMER, params, "another customer already has that code");
    // No row matched both id and tenant, so another tenant's customer is reported just like one
    // that does not exist.
    if (updated == 0) throw ApiError::not_found("customer", id.str());
}

bool toggle_customer(db::Executor& db, const Uuid& tenant_id, const Uuid& id) {
    // The new state is computed from the row itself and handed back by RETURNING, so the caller
    // needs no earlier read. It is a flip, not a set: a request sent twice puts the customer back
    // where it was.
    return toggle_active(db,
                         "UPDATE customer SET active = NOT active WHERE id = $1 AND tenant_id = $2 RETURNING active",
                         "customer", tenant_id, id);
}

}  // namespace tarvenel::store::parties
