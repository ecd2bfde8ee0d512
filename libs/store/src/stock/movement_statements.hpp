/*
 * Turns a batch of movements into one JSON array that the database expands back into rows.
 * FIND_ITEM_IDS supplies the item ids, MovementRow holds one finished row, json_record gives its
 * members their JSON keys, and INSERT_MOVEMENTS reads the array by those keys. A column's name
 * must therefore agree in the JSON keys and in the record set's column list: a key that matches no
 * column there is ignored, and the column reads as NULL.
 */
#pragma once
// The two statements that write a batch of movements, apart from the writer so that the bills
// benchmark runs the server's own text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvenel/base/json.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::stock::statements {

// An sku given twice still yields its item once, and an unknown sku yields no row and no error, so
// the caller has to notice what is missing.
inline constexpr std::string_view FIND_ITEM_IDS =
    "SELECT sku, id FROM item WHERE tenant_id = $1 AND sku = ANY($2::text[])";

// The whole batch is one parameter, so the statement's text is the same for 1 movement or 100.
inline constexpr std::string_view INSERT_MOVEMENTS = R"(
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
SELECT x.id, x.tenant_id, x.store_id, x.item_id, x.kind, x.qty_milli, x.uom, x.negative, x.unit_cost_minor,
       x.currency, x.reference, x.reason, x.document_id, x.actor_id, x.shift_id, x.purchase_id
  FROM jsonb_to_recordset($1::jsonb) AS x(id uuid, tenant_id uuid, store_id uuid, item_id uuid, kind text,
                                          qty_milli bigint, uom text, negative boolean, unit_cost_minor bigint,
                                          currency text, reference text, reason text, document_id uuid,
                                          actor_id uuid, shift_id uuid, purchase_id uuid))";

// A row of INSERT_MOVEMENTS's record set, each member under the name of its column.
struct MovementRow {
    Uuid id;
    Uuid tenant_id;
    Uuid store_id;
    Uuid item_id;
    std::string kind;
    // In thousandths of the unit: 2500 is 2.5 units.
    std::int64_t qty_milli = 0;
    std::string uom;
    bool negative = false;
    // From here on an empty member becomes NULL in its column; the members above are required.
    std::optional<std::int64_t> unit_cost_minor;
    std::optional<std::string> currency;
    std::optional<std::string> reference;
    std::optional<std::string> reason;
    std::optional<Uuid> document_id;
    std::optional<Uuid> actor_id;
    std::optional<Uuid> shift_id;
    std::optional<Uuid> purchase_id;
};

// The pointer is unnamed and never read; its type alone selects this overload.
constexpr auto json_record(const MovementRow*) {
    using M = MovementRow;
    return json::record("MovementRow", json::required("id", &M::id), json::required("tenant_id", &M::tenant_id),
                        json::required("store_id", &M::store_id), json::required("item_id", &M::item_id),
                        json::required("kind", &M::kind), json::required("qty_milli", &M::qty_milli),
                        json::required("uom", &M::uom), json::required("negative", &M::negative),
                        json::optional("unit_cost_minor", &M::unit_cost_minor),
                        json::optional("currency", &M::currency), json::optional("reference", &M::reference),
                        json::optional("reason", &M::reason), json::optional("document_id", &M::document_id),
                        json::optional("actor_id", &M::actor_id), json::optional("shift_id", &M::shift_id),
                        json::optional("purchase_id", &M::purchase_id));
}

}  // namespace tarvenel::store::stock::statements
