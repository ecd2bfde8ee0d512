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

nlohmann::ordered_json load_fiscal_payloads(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code,
                                            std::string_view numbers);

}  // namespace tarvenel::store::fiscal
