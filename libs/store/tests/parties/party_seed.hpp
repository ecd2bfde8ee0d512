#pragma once
// Rows the parties' tests need from subsystems not built here (sale documents with their tenders,
// purchases and their returns), written with plain SQL into a freshly set-up shop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "db/db.hpp"
#include "shop.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::test::parties {

namespace db = store::db;

// A freshly set-up shop (its lane "01" included) with a cashier.
struct PartyShop {
    Shop shop;
    Uuid cashier;
    store::Session session;  // the cashier's, as the session check attaches it
};

inline PartyShop party_shop() {
    PartyShop out{fresh_shop(), {}, {}};
    out.cashier = out.shop.add_user({"priya", "Priya Ramdin", std::nullopt, std::string("cashier")});
    out.session.id = Uuid::v7();
    out.session.user_id = out.cashier;
    out.session.tenant_id = out.shop.tenant_id;
    out.session.display_name = "Priya Ramdin";
    return out;
}

// A store of a second tenant in the shop's database, for the checks that one tenant's rows stay
// out of another's: its code.
inline std::string other_tenant_store(Shop& shop, const std::string& store_code = "OT") {
    shop.add_store(store_code, "UTC", shop.add_tenant());
    return store_code;
}

inline void insert_tender(db::Executor& db, const Uuid& document_id, std::string_view method,
                          std::int64_t amount_minor) {
    db.execute("INSERT INTO tender (id, document_id, method, amount_minor, currency) VALUES ($1, $2, $3, $4, 'MUR')",
               {Uuid::v7(), document_id, method, amount_minor});
}

struct Tender {
    std::string method;
    std::int64_t amount_minor;
};

// A sale document of the shop's store naming `customer_id` (none: no customer), with its tenders;
// a credit note reverses a throwaway document of its own. Answers the document's id.
inline Uuid insert_document(db::Executor& db, const Uuid& store_id, std::optional<Uuid> customer_id,
                            std::string_view kind, std::string_view number, Instant issued_at,
                            std::initializer_list<Tender> tenders, std::int64_t gross_minor = 0,
                            std::optional<Uuid> cashier_id = std::nullopt) {
    auto store = db.query_one(
        "SELECT s.tenant_id, t.id FROM store s JOIN till t ON t.store_id = s.id WHERE s.id = $1 "
        "ORDER BY t.code LIMIT 1",
        {store_id});
    const Uuid tenant_id = store.get<Uuid>(0);
    const Uuid till_id = store.get<Uuid>(1);
    if (gross_minor == 0) {
        for (const auto& t : tenders) gross_minor += t.amount_minor;
    }
    std::optional<Uuid> reverses;
    if (kind == "credit_note") {
        reverses = insert_document(db, store_id, std::nullopt, "tax_invoice", std::string(number) + "R", issued_at, {});
    }
    const Uuid id = Uuid::v7();
    db.execute(
        R"(
INSERT INTO sale_document (id, tenant_id, store_id, till_id, cashier_id, customer_id, kind, number, fiscal_year,
                           issued_at, reverses_id, currency, taxable_minor, tax_minor, gross_minor, payable_minor)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, '26', $9, $10, 'MUR', $11, 0, $11, $11))",
        {id, tenant_id, store_id, till_id, cashier_id, customer_id, kind, number, issued_at, reverses, gross_minor});
    for (const auto& t : tenders) insert_tender(db, id, t.method, t.amount_minor);
    return id;
}

// A purchase of `supplier_id` in the given status (received ones at `at`). Answers its id.
inline Uuid insert_purchase(db::Executor& db, const Uuid& store_id, const Uuid& supplier_id, std::string_view number,
                            std::string_view status, std::int64_t gross_minor, Instant at) {
    const Uuid id = Uuid::v7();
    db.execute(R"(
INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency, taxable_minor,
                      gross_minor)
SELECT $1, s.tenant_id, s.id, $2, $3, $4, CASE WHEN $4 = 'received' THEN $5::timestamptz END, 'MUR', $6, $6
  FROM store s WHERE s.id = $7)",
               {id, supplier_id, number, status, at, gross_minor, store_id});
    return id;
}

inline void insert_purchase_return(db::Executor& db, const Uuid& purchase_id, std::string_view number,
                                   std::int64_t gross_minor, Instant at) {
    db.execute(R"(
INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, returned_at, reason, currency,
                             taxable_minor, gross_minor)
SELECT $1, p.tenant_id, p.store_id, p.id, p.supplier_id, $2, $3, 'damaged', 'MUR', $4, $4
  FROM purchase p WHERE p.id = $5)",
               {Uuid::v7(), number, at, gross_minor, purchase_id});
}

inline Instant at(std::string_view rfc3339) { return *parse_rfc3339(rfc3339); }

}  // namespace tarvenel::test::parties
