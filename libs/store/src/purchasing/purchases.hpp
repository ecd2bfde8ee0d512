#pragma once
// Purchases: goods a store orders from one of its suppliers. A purchase is entered as a draft,
// which moves no stock; receiving it posts one goods receipt per line at the line's unit cost and
// closes it for good (the database freezes a received purchase and its lines), cancelling
// abandons a draft. Purchases record no person.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::purchasing {

// The text domain of purchase.status.
enum class PurchaseStatus { draft, received, cancelled };

std::string_view status_text(PurchaseStatus status);
// None for a text outside the three words.
std::optional<PurchaseStatus> parse_purchase_status(std::string_view text);

void to_json(nlohmann::json& j, PurchaseStatus status);
void to_json(nlohmann::ordered_json& j, PurchaseStatus status);

struct SaveLine {
    std::string sku{};
    std::int64_t qty_milli = 0;
    std::int64_t unit_cost_minor = 0;
    std::int64_t tax_minor = 0;  // taken as the client gives it
};

constexpr auto json_record(const SaveLine*) {
    return json::record("SaveLine", json::required("sku", &SaveLine::sku),
                        json::required("qty_milli", &SaveLine::qty_milli),
                        json::required("unit_cost_minor", &SaveLine::unit_cost_minor),
                        json::defaulted("tax_minor", &SaveLine::tax_minor, std::int64_t{0}));
}

// The body of the creation.
struct SavePurchase {
    Uuid supplier_id{};
    std::optional<std::string> supplier_ref{};
    std::string notes{};
    std::vector<SaveLine> lines{};
};

constexpr auto json_record(const SavePurchase*) {
    return json::record("SavePurchase", json::required("supplier_id", &SavePurchase::supplier_id),
                        json::optional("supplier_ref", &SavePurchase::supplier_ref),
                        json::defaulted("notes", &SavePurchase::notes), json::required("lines", &SavePurchase::lines));
}

// The list's query: a status word (as given; an unknown one matches nothing) and a search text.
struct PurchaseQuery {
    std::optional<std::string> status{};
    std::optional<std::string> q{};
};

constexpr auto json_record(const PurchaseQuery*) {
    return json::record("PurchaseQuery", json::optional("status", &PurchaseQuery::status),
                        json::optional("q", &PurchaseQuery::q));
}

struct PurchaseView {
    Uuid id{};
    std::string number{};
    std::optional<std::string> supplier_ref{};
    Uuid supplier_id{};
    std::string supplier_name{};
    PurchaseStatus status = PurchaseStatus::draft;
    Instant ordered_at{};
    std::optional<Instant> received_at{};
    std::string currency{};
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::string notes{};
    std::int64_t lines = 0;  // how many lines; the detail carries the lines themselves as `items`
};

struct PurchaseLineView {
    std::int32_t line_no = 0;
    std::string sku{};  // the item's current sku
    std::string description{};
    std::int64_t qty_milli = 0;
    std::string uom{};
    std::int64_t unit_cost_minor = 0;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t total_minor = 0;
};

struct PurchaseDetail : PurchaseView {
    std::vector<PurchaseLineView> items{};
};

// The view's members, shared by the detail, which writes them first.
template <class T>
constexpr auto purchase_view_fields() {
    return std::tuple(json::required("id", &T::id), json::required("number", &T::number),
                      json::optional("supplier_ref", &T::supplier_ref), json::required("supplier_id", &T::supplier_id),
                      json::required("supplier_name", &T::supplier_name), json::required("status", &T::status),
                      json::required("ordered_at", &T::ordered_at), json::optional("received_at", &T::received_at),
                      json::required("currency", &T::currency), json::required("taxable_minor", &T::taxable_minor),
                      json::required("tax_minor", &T::tax_minor), json::required("gross_minor", &T::gross_minor),
                      json::required("notes", &T::notes), json::required("lines", &T::lines));
}

constexpr auto json_record(const PurchaseView*) {
    return std::apply([](auto... fields) { return json::record("PurchaseView", fields...); },
                      purchase_view_fields<PurchaseView>());
}

constexpr auto json_record(const PurchaseDetail*) {
    return std::apply(
        [](auto... fields) {
            return json::record("PurchaseDetail", fields..., json::required("items", &PurchaseDetail::items));
        },
        purchase_view_fields<PurchaseDetail>());
}

constexpr auto json_record(const PurchaseLineView*) {
    return json::record(
        "PurchaseLineView", json::required("line_no", &PurchaseLineView::line_no),
        json::required("sku", &PurchaseLineView::sku), json::required("description", &PurchaseLineView::description),
        json::required("qty_milli", &PurchaseLineView::qty_milli), json::required("uom", &PurchaseLineView::uom),
        json::required("unit_cost_minor", &PurchaseLineView::unit_cost_minor),
        json::required("taxable_minor", &PurchaseLineView::taxable_minor),
        json::required("tax_minor", &PurchaseLineView::tax_minor),
        json::required("total_minor", &PurchaseLineView::total_minor));
}

// A row of purchase columns with `supplier_name` and the count `lines`, read by column name; a
// row whose `lines` is missing or unreadable counts 0 lines.
PurchaseView read_purchase_row(const db::Row& row);

struct CreatedPurchase {
    Uuid id{};
    std::string number{};
};

constexpr auto json_record(const CreatedPurchase*) {
    return json::record("CreatedPurchase", json::required("id", &CreatedPurchase::id),
                        json::required("number", &CreatedPurchase::number));
}

// What receiving answers: `lines` only on the first receipt.
struct ReceiptOutcome {
    bool already = false;
    std::int64_t lines = 0;
};

inline constexpr std::string_view LINE_TOO_LARGE = "line {} comes to more than a purchase can record";

// Records a draft with its lines in one transaction, numbered under the store's row lock.
CreatedPurchase add_purchase(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                             const SavePurchase& body);
std::vector<PurchaseView> load_purchases(db::Executor& db, const std::optional<Uuid>& tenant,
                                         std::string_view store_code, const PurchaseQuery& query);
// These find the purchase by its id within `tenant_id`: another tenant's is unknown, as an id that
// no purchase has.
PurchaseDetail load_purchase(db::Executor& db, const Uuid& tenant_id, const Uuid& id);
// Posts the draft's goods receipts once, however often it is asked, under the purchase's row lock.
ReceiptOutcome receive_goods(db::Database& pool, const Uuid& tenant_id, const Uuid& id);
// Answers the new status.
PurchaseStatus cancel_draft(db::Executor& db, const Uuid& tenant_id, const Uuid& id);

}  // namespace tarvenel::store::purchasing
