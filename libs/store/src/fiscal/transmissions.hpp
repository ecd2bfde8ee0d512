#pragma once
// The transmission log: what went over the wire to the gateway for each submission, the newest
// 200 per store, written off the request's path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/uuid.hpp"
#include "tarvenel/mra/client.hpp"

namespace tarvenel::store::fiscal {

inline constexpr int TRANSMISSIONS_KEPT = 200;
inline constexpr int TRANSMISSIONS_LISTED = 50;

struct TransmissionContext {
    std::vector<std::string> documents;
    std::string environment;
    std::optional<std::string> test_case;
    mutable db::Pool pool;  // a handle: using it through a const context is safe
    Uuid store_id;
};

// Hands every exchange to log_transmission on the blocking pool and returns at once.
mra::TransmissionRecorder transmission_recorder(std::vector<std::string> documents, std::string environment,
                                                std::optional<std::string> test_case, db::Pool pool,
                                                const Uuid& store_id);

// Writes the row and trims the store's log; failures are only logged.
void log_transmission(const TransmissionContext& context, const mra::GatewayExchange& exchange);

nlohmann::ordered_json headers_to_json(const mra::HeaderPairs& headers);

// The newest 50 rows of the store, newest first.
nlohmann::ordered_json load_fiscal_transmissions(db::Executor& db, const std::optional<Uuid>& tenant,
                                                 std::string_view code);

}  // namespace tarvenel::store::fiscal
