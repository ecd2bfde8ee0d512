/*
 * Keeps a log of the exchanges with the gateway and reads it back for a store.
 * transmission_recorder bundles what the exchanges of one submission share and returns a callback;
 * the callback passes each exchange to a blocking thread, where log_transmission inserts a row and
 * then trims the store's log. load_fiscal_transmissions resolves the store and returns its newest
 * rows, counting the invoices in each request body as it reads. Database errors while logging end
 * as warnings, so they do not reach the code that made the exchange.
 */
#include "fiscal/transmissions.hpp"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "fiscal/config.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/store/runtime.hpp"

namespace tarvenel::store::fiscal {

namespace {

// How many invoices a request body carried: an array its length, an object one, anything else 0.
int64_t invoices_in_body(const std::string& body) {
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is
    // neither array nor object and so counts 0. A body of [{}, {}] counts 2.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_array()) return static_cast<int64_t>(value.size());
    if (value.is_object()) return 1;
    return 0;
}

// A random (version 4) id: the row's id says nothing about when it was written.
Uuid random_v4() {
    Uuid id;
    // Without random bytes the row still needs an id, so a version 7 one stands in, and that kind
    // does carry its time.
    if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) return Uuid::v7();
    // The high four bits of byte 6 become the version and the top two bits of byte 8 the variant:
    // 0xAB turns into 0x4B, and 0xFF into 0xBF. The other bits stay random.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

}  // namespace

nlohmann::ordered_json headers_to_json(const mra::HeaderPairs& headers) {
    // Starting from an array makes no headers come out as [] and not null. A list of pairs also
    // keeps repeated names, which an object keyed by name would merge.
    auto out = nlohmann::ordered_json::array();
    for (const auto& [name, value] : headers) out.push_back({{"name", name}, {"value", value}});
    return out;
}

mra::TransmissionRecorder transmission_recorder(std::vector<std::string> documents, std::string environment,
                                                std::optional<std::string> test_case, const AppState& state,
                                                const Uuid& store_id) {
    // Written on another thread, after the request may have ended: on the pool itself.
    auto context = std::make_shared<const TransmissionContext>(
        TransmissionContext{std::move(documents), std::move(environment), std::move(test_case), state.pool, store_id});
    // The callback owns a share of the context and holds no reference to the application state.
    // The exchange is moved into the task, so nothing in it depends on the caller's stack.
    return std::make_shared<const std::function<void(mra::GatewayExchange)>>([context](mra::GatewayExchange exchange) {
        Runtime::shared().spawn_blocking(
            [context, exchange = std::move(exchange)] { log_transmission(*context, exchange); });
    });
}

void log_transmission(const TransmissionContext& context, const mra::GatewayExchange& exchange) {
    auto log = log::logger(LOG_TARGET);
    std::optional<int32_t> status;
    // Stays empty when the exchange has no status, and the column is then null.
    if (exchange.status) status = static_cast<int32_t>(*exchange.status);
    try {
        context.pool.execute(
            R"sql(INSERT INTO fiscal_transmission
                    (id, store_id, method, url, request_headers, request_body, status,
                     response_headers, response_body, duration_ms, documents, test_case, environment)
                 VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13))sql",
            {random_v4(), context.store_id, exchange.method, exchange.url, headers_to_json(exchange.request_headers),
             exchange.request_body, status, headers_to_json(exchange.response_headers), exchange.response_body,
             static_cast<int64_t>(exchange.duration_ms), context.documents, context.test_case, context.environment});
    } catch (const db::DbError& e) {
        log->warn("the transmission could not be logged: database error: {}", e.what());
        return;
    }
    // A separate attempt from the insert: if trimming fails, the new row stays and the next
    // exchange logged for the store trims again. With 201 rows, the oldest by occurred_at goes.
    try {
        context.pool.execute(R"sql(DELETE FROM fiscal_transmission
                  WHERE store_id = $1
                    AND id NOT IN (
                        SELECT id FROM fiscal_transmission
                         WHERE store_id = $1
                         ORDER BY occurred_at DESC
                         LIMIT 200
                    ))sql",
                             {context.store_id});
    } catch (const db::DbError& e) {
        log->warn("the transmission log could not be trimmed: database error: {}", e.what());
    }
}

std::vector<Transmission> load_fiscal_transmissions(db::Executor& db, const std::optional<Uuid>& tenant,
                                                    std::string_view code) {
    auto store = load_store_jurisdiction(db, tenant, code);
    auto rows = db.query(R"sql(SELECT id, occurred_at, method, url, request_headers, request_body, status,
                response_headers, response_body, duration_ms, documents, test_case, environment
           FROM fiscal_transmission
          WHERE store_id = $1
          ORDER BY occurred_at DESC
          LIMIT 50)sql",
                         {store.store_id});
    std::vector<Transmission> out;
    for (const auto& r : rows) {
        // The columns are read by position, so the SELECT list, these indexes and the member order
        // of Transmission must change together. The body is read ahead because it is both returned
        // and counted; the count is not stored.
        const auto body = r.get<std::string>(5);
        out.push_back({r.get<Uuid>(0), r.get<Instant>(1), r.get<std::string>(2), r.get<std::string>(3),
                       r.get<nlohmann::ordered_json>(4), body, r.get<std::optional<std::int32_t>>(6),
                       r.get<nlohmann::ordered_json>(7), r.get<std::string>(8), r.get<std::int64_t>(9),
                       r.get<std::vector<std::string>>(10), r.get<std::optional<std::string>>(11),
                       r.get<std::string>(12), invoices_in_body(body)});
    }
    return out;
}

}  // namespace tarvenel::store::fiscal
