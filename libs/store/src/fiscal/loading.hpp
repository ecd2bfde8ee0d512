#pragma once
// A sale document gathered for the gateway's invoice: the stored document with its fiscal record
// as the fiscal routes select it, and everything the mapper needs, with the invoice counter the
// document goes out under reserved once.

#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"
#include "tarvenel/mra/types.hpp"

namespace tarvenel::store::fiscal {

// A document and its fiscal record, as the fiscal routes select it.
struct BillRow {
    Uuid id;
    Uuid store_id;
    std::string kind;
    Instant issued_at{};
    std::string currency;
    std::optional<Uuid> reverses_id;
    std::string number;
    std::string store_code;
    std::optional<std::string> state;
    std::optional<std::string> authority_ref;
    std::optional<std::string> qr_payload;
    std::optional<std::string> failure_reason;
    std::optional<std::string> gateway_ref;
    std::optional<std::string> cashier;
    std::optional<std::string> buyer_name;
    std::optional<std::string> buyer_tan;
    std::optional<std::string> buyer_brn;
    std::optional<std::string> buyer_nic;
    std::optional<std::string> buyer_addr;
    std::optional<std::string> buyer_type;
};

// The columns of BillRow, for a caller that adds its own FROM/WHERE after them (the document as
// d, its store as s, its fiscal record as f, cashier as u and customer as c).
extern const std::string_view BILL_ROW_SELECT;
BillRow read_bill_row(const db::Row& row);

// The document with that number, or none; within `tenant` when given (another tenant's is none).
std::optional<BillRow> find_bill_row(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view number);

// Reserves the document's counter on its first load and pins the previous note hash of the
// environment with it; a load in another environment pins again, the counter never changes.
mra::FiscalDocument load_fiscal_document(const Uuid& store_id, const BillRow& row, mra::FiscalEnvironment environment,
                                         db::Database& pool);

}  // namespace tarvenel::store::fiscal
