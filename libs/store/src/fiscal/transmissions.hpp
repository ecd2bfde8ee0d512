#pragma once
// The transmission log: what went over the wire to the gateway for each submission, the newest
// 200 per store, written off the request's path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.hpp"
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
                                                std::optional<std::string> test_case, const AppState& state,
                                                const Uuid& store_id);

// Writes the row and trims the store's log; failures are only logged.
void log_transmission(const TransmissionContext& context, const mra::GatewayExchange& exchange);

nlohmann::ordered_json headers_to_json(const mra::HeaderPairs& headers);

// One logged exchange. The headers stay as they were stored: a list of name and value pairs in
// the order they went over the wire.
struct Transmission {
    Uuid id{};
    Instant occurred_at{};
    std::string method{};
    std::string url{};
    nlohmann::ordered_json request_headers{};
    std::string request_body{};
    std::optional<std::int32_t> status{};
    nlohmann::ordered_json response_headers{};
    std::string response_body{};
    std::int64_t duration_ms = 0;
    std::vector<std::string> documents{};
    std::optional<std::string> test_case{};
    std::string environment{};
    std::int64_t invoices_in_body = 0;
};

constexpr auto json_record(const Transmission*) {
    return json::record(
        "Transmission", json::required("id", &Transmission::id),
        json::required("occurred_at", &Transmission::occurred_at), json::required("method", &Transmission::method),
        json::required("url", &Transmission::url), json::required("request_headers", &Transmission::request_headers),
        json::required("request_body", &Transmission::request_body), json::optional("status", &Transmission::status),
        json::required("response_headers", &Transmission::response_headers),
        json::required("response_body", &Transmission::response_body),
        json::required("duration_ms", &Transmission::duration_ms),
        json::required("documents", &Transmission::documents), json::optional("test_case", &Transmission::test_case),
        json::required("environment", &Transmission::environment),
        json::required("invoices_in_body", &Transmission::invoices_in_body));
}

// The newest 50 rows of the store, newest first.
std::vector<Transmission> load_fiscal_transmissions(db::Executor& db, const std::optional<Uuid>& tenant,
                                                    std::string_view code);

}  // namespace tarvenel::store::fiscal
