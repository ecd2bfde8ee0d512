#pragma once
// Purchase returns: goods of a received purchase going back to the supplier, line by line at the
// cost that was paid, moving stock out. A return is written once, with its lines and movements,
// and never changes; what a line can still send back is what was bought less what earlier
// returns sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::purchasing {

struct ReturnLineRequest {
    std::int32_t purchase_line_no = 0;
    std::int64_t qty_milli = 0;  // 0 or below: the element is skipped
};

constexpr auto json_record(const ReturnLineRequest*) {
    return json::record("ReturnLineRequest", json::required("purchase_line_no", &ReturnLineRequest::purchase_line_no),
                        json::required("qty_milli", &ReturnLineRequest::qty_milli));
}

struct ReturnRequest {
    std::string reason{};
    std::vector<ReturnLineRequest> lines{};
    std::optional<Uuid> actor_id{};  // read, never used: the actor is the signed-in user
};

constexpr auto json_record(const ReturnRequest*) {
    return json::record("ReturnRequest", json::required("reason", &ReturnRequest::reason),
                        json::required("lines", &ReturnRequest::lines),
                        json::optional("actor_id", &ReturnRequest::actor_id));
}

struct PurchaseReturnRow {
    Uuid id{};
    std::string number{};
    Uuid purchase_id{};
    std::string purchase_number{};
    std::string supplier_name{};
    Instant returned_at{};
    std::string reason{};
    std::string currency{};
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::optional<std::string> raised_by{};  // the display name of the user who raised it
    std::int64_t lines = 0;
};

constexpr auto json_record(const PurchaseReturnRow*) {
    return json::record(
        "PurchaseReturnRow", json::required("id", &PurchaseReturnRow::id),
        json::required("number", &PurchaseReturnRow::number),
        json::required("purchase_id", &PurchaseReturnRow::purchase_id),
        json::required("purchase_number", &PurchaseReturnRow::purchase_number),
        json::required("supplier_name", &PurchaseReturnRow::supplier_name),
        json::required("returned_at", &PurchaseReturnRow::returned_at),
        json::required("reason", &PurchaseReturnRow::reason), json::required("currency", &PurchaseReturnRow::currency),
        json::required("taxable_minor", &PurchaseReturnRow::taxable_minor),
        json::required("tax_minor", &PurchaseReturnRow::tax_minor),
        json::required("gross_minor", &PurchaseReturnRow::gross_minor),
        json::optional("raised_by", &PurchaseReturnRow::raised_by), json::required("lines", &PurchaseReturnRow::lines));
}

// One purchase line with what is left of it to send back; the four amounts are the line's own.
struct ReturnablePurchaseLine {
    std::int32_t line_no = 0;
    std::string sku{};
    std::string description{};
    std::string uom{};
    std::int64_t qty_milli = 0;  // bought
    std::int64_t returned_milli = 0;
    std::int64_t returnable_milli = 0;
    std::int64_t unit_cost_minor = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t total_minor = 0;
};

constexpr auto json_record(const ReturnablePurchaseLine*) {
    return json::record("ReturnablePurchaseLine", json::required("line_no", &ReturnablePurchaseLine::line_no),
                        json::required("sku", &ReturnablePurchaseLine::sku),
                        json::required("description", &ReturnablePurchaseLine::description),
                        json::required("uom", &ReturnablePurchaseLine::uom),
                        json::required("qty_milli", &ReturnablePurchaseLine::qty_milli),
                        json::required("returned_milli", &ReturnablePurchaseLine::returned_milli),
                        json::required("returnable_milli", &ReturnablePurchaseLine::returnable_milli),
                        json::required("unit_cost_minor", &ReturnablePurchaseLine::unit_cost_minor),
                        json::required("taxable_minor", &ReturnablePurchaseLine::taxable_minor),
                        json::required("tax_minor", &ReturnablePurchaseLine::tax_minor),
                        json::required("total_minor", &ReturnablePurchaseLine::total_minor));
}

struct ReturnablePurchase {
    Uuid id{};
    std::string number{};
    std::string supplier_name{};
    Instant received_at{};
    std::string currency{};
    bool fully_returned = false;
    std::vector<ReturnablePurchaseLine> lines{};
};

constexpr auto json_record(const ReturnablePurchase*) {
    return json::record("ReturnablePurchase", json::required("id", &ReturnablePurchase::id),
                        json::required("number", &ReturnablePurchase::number),
                        json::required("supplier_name", &ReturnablePurchase::supplier_name),
                        json::required("received_at", &ReturnablePurchase::received_at),
                        json::required("currency", &ReturnablePurchase::currency),
                        json::required("fully_returned", &ReturnablePurchase::fully_returned),
                        json::required("lines", &ReturnablePurchase::lines));
}

struct PurchaseReturnQuery {
    std::optional<std::string> q{};
    std::optional<std::int64_t> limit{};  // 100 when absent, else held to 1 ... 500
};

constexpr auto json_record(const PurchaseReturnQuery*) {
    return json::record("PurchaseReturnQuery", json::optional("q", &PurchaseReturnQuery::q),
                        json::optional("limit", &PurchaseReturnQuery::limit));
}

// Thousandths as the messages show them: 2000 is "2", 1500 "1.500", 5 "0.005".
std::string format_qty_milli(std::int64_t qty_milli);

// Both find the purchase within the tenant given (the session's): another tenant's is unknown.
ReturnablePurchase load_returnable(db::Executor& db, const Uuid& tenant_id, const Uuid& purchase_id);
// Records the return, its lines and their movements in one transaction, under the purchase's row
// lock and then the store's, and answers it as the list shows it.
PurchaseReturnRow record_purchase_return(db::Database& pool, const Session& session, const Uuid& purchase_id,
                                         const ReturnRequest& body);
std::vector<PurchaseReturnRow> load_purchase_returns(db::Executor& db, const std::optional<Uuid>& tenant,
                                                     std::string_view store_code, const PurchaseReturnQuery& query);

}  // namespace tarvenel::store::purchasing
