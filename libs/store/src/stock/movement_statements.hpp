#pragma once
// The two statements that write a batch of movements, apart from the writer so that the bills
// benchmark runs the server's own text.

#include <string_view>

namespace tarvenel::store::stock::statements {

inline constexpr std::string_view FIND_ITEM_IDS =
    "SELECT sku, id FROM item WHERE tenant_id = $1 AND sku = ANY($2::text[])";

inline constexpr std::string_view INSERT_MOVEMENTS = R"(
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, unit_cost_minor,
                            currency, reference, reason, document_id, actor_id, shift_id, purchase_id)
SELECT x.id, x.tenant_id, x.store_id, x.item_id, x.kind, x.qty_milli, x.uom, x.negative, x.unit_cost_minor,
       x.currency, x.reference, x.reason, x.document_id, x.actor_id, x.shift_id, x.purchase_id
  FROM jsonb_to_recordset($1::jsonb) AS x(id uuid, tenant_id uuid, store_id uuid, item_id uuid, kind text,
                                          qty_milli bigint, uom text, negative boolean, unit_cost_minor bigint,
                                          currency text, reference text, reason text, document_id uuid,
                                          actor_id uuid, shift_id uuid, purchase_id uuid))";

}  // namespace tarvenel::store::stock::statements
