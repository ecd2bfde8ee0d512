#pragma once
// Raw movements of any kind posted in one batch (transfers, write-offs and whatever no purchase,
// sale or stocktake produces): all of them through the ledger's writer in one transaction, or
// none. The route adds no rule of its own; the writer and the table decide what is acceptable.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::stock {

struct MovementSubmission {
    std::string sku{};
    std::string kind{};
    std::int64_t qty_milli = 0;
    std::string uom{};
    std::optional<std::int64_t> unit_cost_minor{};
    std::optional<std::string> reason{};
    bool negative = false;
    std::optional<std::string> reference{};
};

struct RecordMovements {
    std::string store_code{};
    std::optional<Uuid> actor_id{};  // read, never used: the actor is the signed-in user
    std::optional<Uuid> shift_id{};
    std::vector<MovementSubmission> movements{};
};

constexpr auto json_record(const MovementSubmission*) {
    return json::record("MovementSubmission", json::required("sku", &MovementSubmission::sku),
                        json::required("kind", &MovementSubmission::kind),
                        json::required("qty_milli", &MovementSubmission::qty_milli),
                        json::required("uom", &MovementSubmission::uom),
                        json::optional("unit_cost_minor", &MovementSubmission::unit_cost_minor),
                        json::optional("reason", &MovementSubmission::reason),
                        json::defaulted("negative", &MovementSubmission::negative, false),
                        json::optional("reference", &MovementSubmission::reference));
}

constexpr auto json_record(const RecordMovements*) {
    return json::record("RecordMovements", json::required("store_code", &RecordMovements::store_code),
                        json::optional("actor_id", &RecordMovements::actor_id),
                        json::optional("shift_id", &RecordMovements::shift_id),
                        json::required("movements", &RecordMovements::movements));
}

// Records every submission in array order and answers how many; the first refusal ends the batch
// and nothing of it is kept.
std::int64_t record_movements(db::Database& pool, const Session& session, const RecordMovements& body);

}  // namespace tarvenel::store::stock
