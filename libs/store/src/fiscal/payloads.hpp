#pragma once
// The export of what the store holds for named documents' fiscalisation: each stored payload
// with its fiscal record, all of them again as one array, the numbers with nothing to export and
// the transmissions that carried them. Read-only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::fiscal {

struct PayloadQuery {
    std::string numbers;
};

constexpr auto json_record(const PayloadQuery*) {
    return json::record("PayloadQuery", json::required("numbers", &PayloadQuery::numbers));
}

inline constexpr std::size_t EXPORT_MAX_NUMBERS = 200;
inline constexpr std::size_t PAYLOAD_MAX_DEPTH = 128;

// The numbers of a comma-separated list, each trimmed, empty pieces dropped, order and repeats
// kept; bad_request when none is left or there are more than 200.
std::vector<std::string> requested_numbers(std::string_view list);

// The stored payload as a JSON value, or null when it is not one JSON value or nests deeper than
// 128 levels. Never recurses, so no payload can exhaust the stack.
nlohmann::json stored_payload_value(std::string_view text);

// A document's fiscal entry with its stored payload, written back as a JSON value (null when
// it is none).
struct FiscalPayload {
    std::string number;
    std::string state;
    std::string environment;
    std::optional<std::string> gateway_ref;
    std::optional<std::string> transmission_ref;
    std::optional<std::string> authority_ref;
    Instant issued_at;
    std::string payload_hash;
    nlohmann::ordered_json payload;
};

// The export: the documents found, in issue order; the payloads that are JSON values, as one
// batch; the numbers asked for that have no fiscal entry; the transmissions the documents went in.
struct FiscalPayloads {
    std::vector<FiscalPayload> documents;
    std::vector<nlohmann::ordered_json> batch;
    std::vector<std::string> missing;
    std::vector<std::string> transmissions;  // in ascending byte order, each once
};

constexpr auto json_record(const FiscalPayload*) {
    using P = FiscalPayload;
    return json::record("FiscalPayload", json::required("number", &P::number), json::required("state", &P::state),
                        json::required("environment", &P::environment), json::optional("gateway_ref", &P::gateway_ref),
                        json::optional("transmission_ref", &P::transmission_ref),
                        json::optional("authority_ref", &P::authority_ref), json::required("issued_at", &P::issued_at),
                        json::required("payload_hash", &P::payload_hash), json::required("payload", &P::payload));
}

constexpr auto json_record(const FiscalPayloads*) {
    using P = FiscalPayloads;
    return json::record("FiscalPayloads", json::required("documents", &P::documents),
                        json::required("batch", &P::batch), json::required("missing", &P::missing),
                        json::required("transmissions", &P::transmissions));
}

FiscalPayloads load_fiscal_payloads(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code,
                                    std::string_view numbers);

}  // namespace tarvenel::store::fiscal
