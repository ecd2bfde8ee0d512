/*
 * Collects the stored gateway payloads and fiscal records of the documents named in a
 * comma-separated list, for one store. load_fiscal_payloads resolves the store, lets
 * requested_numbers split the list, runs one query and passes each row's text through
 * stored_payload_value, which checks it with nesting_depth before parsing. A payload that cannot
 * be read becomes null and does not stop the export.
 */
#include "fiscal/payloads.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/error.hpp"
#include "fiscal/config.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::fiscal {

namespace {

// The deepest nesting of arrays and objects in the text, counted outside strings; stops counting
// once past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                // In "a\"[" the escaped quote does not end the string, so the bracket after it is
                // not counted.
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Text nested past the limit yields limit + 1, which is enough for the caller's
            // comparison, and the rest is not scanned.
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is ignored, since the unsigned count would wrap to a huge
            // value. Whether brackets pair up is left to the parser.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::vector<std::string> requested_numbers(std::string_view list) {
    std::vector<std::string> numbers;
    std::size_t start = 0;
    // After the last piece, start becomes size() + 1 and the loop ends. "A1,,B2," is cut into A1,
    // an empty piece, B2 and another empty piece, and leaves A1 and B2.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string piece = unicode::trim(list.substr(start, comma - start));
        if (!piece.empty()) numbers.push_back(std::move(piece));
        start = comma + 1;
    }
    if (numbers.empty()) throw ApiError::bad_request("say which documents to export");
    // Repeats count towards the limit: 201 copies of one number are refused.
    if (numbers.size() > EXPORT_MAX_NUMBERS) throw ApiError::bad_request("that is more than 200 documents at once");
    return numbers;
}

nlohmann::json stored_payload_value(std::string_view text) {
    // The library's parser keeps its own stack rather than recursing; the depth is bounded first so
    // that writing the value back (which does recurse) stays shallow.
    if (nesting_depth(text, PAYLOAD_MAX_DEPTH) > PAYLOAD_MAX_DEPTH) return nullptr;
    // With exceptions turned off, invalid text comes back as a discarded value. A stored literal
    // null also ends as null, so the caller cannot tell the two apart.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return nullptr;
    return value;
}

FiscalPayloads load_fiscal_payloads(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code,
                                    std::string_view numbers) {
    const auto store = load_store_jurisdiction(db, tenant, code);
    const auto requested = requested_numbers(numbers);
    // The inner join leaves out documents without a fiscal entry; their numbers end up in missing,
    // as do numbers the store does not have.
    auto rows = db.query(R"sql(
        SELECT d.number, f.state, f.environment, f.gateway_ref, f.transmission_ref,
               f.authority_ref, f.issued_at, f.payload_hash, f.payload
          FROM sale_document d
          JOIN fiscal_entry f ON f.document_id = d.id
         WHERE d.store_id = $1 AND d.number = ANY($2)
         ORDER BY d.issued_at, d.number)sql",
                         {store.store_id, requested});

    using opt = std::optional<std::string>;
    FiscalPayloads out;
    std::set<std::string> found;
    std::set<std::string> transmissions;
    for (const auto& row : rows) {
        FiscalPayload document{.number = row.get<std::string>("number"),
                               .state = row.get<std::string>("state"),
                               .environment = row.get<std::string>("environment"),
                               .gateway_ref = row.get<opt>("gateway_ref"),
                               .transmission_ref = row.get<opt>("transmission_ref"),
                               .authority_ref = row.get<opt>("authority_ref"),
                               .issued_at = row.get<Instant>("issued_at"),
                               .payload_hash = row.get<std::string>("payload_hash"),
                               // Written back sorted by key at every depth: the stored text's
                               // member order is not kept.
                               .payload = stored_payload_value(row.get<std::string>("payload"))};
        // The batch, transmission and number are taken before the move below empties document. A
        // null payload stays in documents but not in batch, so positions in the two lists may
        // differ.
        if (!document.payload.is_null()) out.batch.push_back(document.payload);
        if (document.transmission_ref) transmissions.insert(*document.transmission_ref);
        found.insert(document.number);
        out.documents.push_back(std::move(document));
    }
    // Walks the request rather than the rows, so missing keeps the order asked for, and an absent
    // number given twice is listed twice.
    for (const auto& number : requested) {
        if (!found.contains(number)) out.missing.push_back(number);
    }
    out.transmissions.assign(transmissions.begin(), transmissions.end());
    return out;
}

}  // namespace tarvenel::store::fiscal
