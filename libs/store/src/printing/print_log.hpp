#pragma once
// The print log: every print attempt a till reports, kept 90 days, so that the office can see a
// till that keeps failing and what its printer said. The store server itself never prints.
//
// Store codes are unique only within a tenant, so every lookup here is made within the
// session's tenant: another tenant's store answers exactly like a store that does not exist.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::printing {

// What a till sends after a print attempt.
struct RecordPrint {
    std::string kind;
    std::optional<std::string> document;
    std::string target;
    bool ok = false;
    std::optional<std::string> error;
};

// Each text is cut to its own length where it is kept.
constexpr auto json_record(const RecordPrint*) {
    return json::record("RecordPrint", json::required("kind", &RecordPrint::kind).unbounded(),
                        json::optional("document", &RecordPrint::document).unbounded(),
                        json::defaulted("target", &RecordPrint::target).unbounded(),
                        json::required("ok", &RecordPrint::ok),
                        json::optional("error", &RecordPrint::error).unbounded());
}

struct PrintLogQuery {
    bool failures = false;
};

constexpr auto json_record(const PrintLogQuery*) {
    return json::record("PrintLogQuery", json::defaulted("failures", &PrintLogQuery::failures, false));
}

// One stored entry as the API answers it.
struct PrintLogEntry {
    Uuid id;
    std::string till_code;
    Instant occurred_at;
    std::string kind;
    std::optional<std::string> document;
    std::string target;
    bool ok = false;
    std::optional<std::string> error;
};

constexpr auto json_record(const PrintLogEntry*) {
    return json::record(
        "PrintLogEntry", json::required("id", &PrintLogEntry::id),
        json::required("till_code", &PrintLogEntry::till_code),
        json::required("occurred_at", &PrintLogEntry::occurred_at), json::required("kind", &PrintLogEntry::kind),
        json::optional("document", &PrintLogEntry::document), json::required("target", &PrintLogEntry::target),
        json::required("ok", &PrintLogEntry::ok), json::optional("error", &PrintLogEntry::error));
}

// The id of the tenant's store with exactly this code, or not_found ("store", code).
Uuid store_id_by_code(db::Executor& db, const Uuid& tenant_id, std::string_view code);

// The text trimmed of White_Space at both ends and cut to its first `limit` characters (Unicode
// scalar values, never a part of one).
std::string trim_and_cut(std::string_view text, std::size_t limit);

// A session opened at a till writes only for that till: forbidden "this session belongs to till
// {}" otherwise. A session opened elsewhere writes for any till.
void check_session_till(const Session& session, std::string_view till_code);

// Stores one attempt and then drops the store's entries older than 90 days.
PrintLogEntry log_print(db::Database& db, const Session& session, std::string_view store_code,
                        std::string_view till_code, const RecordPrint& body);

// The store's newest 200 entries, only the failures when asked.
std::vector<PrintLogEntry> load_print_log(db::Database& db, const Session& session, std::string_view store_code,
                                          const PrintLogQuery& query);

}  // namespace tarvenel::store::printing
