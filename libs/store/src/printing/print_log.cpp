/*
 * Writes and reads a store's print attempts in the print_log table. Both entry points first turn
 * the store code into an id within the session's tenant, and that id scopes each statement that
 * follows. On the write path the texts are normalised and the till and error rules checked before
 * the insert, so a rejected report leaves no row; expired rows are deleted afterwards. Both paths
 * build their result through the same row reader.
 */
#include "printing/print_log.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/base/utf8.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::printing {

namespace {

// The text limits count characters, not bytes: a till code of 8 characters can take up to 32 bytes
// in UTF-8.
constexpr std::size_t TILL_CODE_LIMIT = 8;
constexpr std::size_t KIND_LIMIT = 24;
constexpr std::size_t DOCUMENT_LIMIT = 40;
constexpr std::size_t LOG_TARGET_LIMIT = 200;
constexpr std::size_t ERROR_LIMIT = 2000;
constexpr std::int64_t RETENTION_DAYS = 90;
constexpr std::int64_t LIST_LIMIT = 200;

constexpr std::string_view INSERT_ENTRY = R"(
INSERT INTO print_log (id, store_id, till_code, kind, document, target, ok, error)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
RETURNING id, till_code, occurred_at, kind, document, target, ok, error)";

// Runs on its own after the insert: an old entry left behind by a failed delete goes with the
// store's next print.
constexpr std::string_view DELETE_EXPIRED = R"(
DELETE FROM print_log WHERE store_id = $1 AND occurred_at < now() - make_interval(days => $2))";

// The id breaks ties between entries of one instant, so that a page of the log is stable.
constexpr std::string_view SELECT_ENTRIES = R"(
SELECT id, till_code, occurred_at, kind, document, target, ok, error
  FROM print_log
 WHERE store_id = $1 AND ($2 = FALSE OR NOT ok)
 ORDER BY occurred_at DESC, id DESC
 LIMIT $3)";

// Columns are read by position, so the RETURNING list of the insert and the SELECT list must both
// keep this order.
PrintLogEntry read_print_log_row(const db::Row& row) {
    return {row.get<Uuid>(0),
            row.get<std::string>(1),
            row.get<Instant>(2),
            row.get<std::string>(3),
            row.get<std::optional<std::string>>(4),
            row.get<std::string>(5),
            row.get<bool>(6),
            row.get<std::optional<std::string>>(7)};
}

}  // namespace

Uuid store_id_by_code(db::Executor& db, const Uuid& tenant_id, std::string_view code) {
    return store_scope(db, code, tenant_id).store_id;
}

std::string trim_and_cut(std::string_view text, std::size_t limit) {
    std::string trimmed = unicode::trim(text);
    std::size_t at = 0;
    // Here n counts characters while at counts bytes. With limit 2, "aéb" moves at from 0 to 1 to
    // 3, and the resize keeps "aé" whole.
    for (std::size_t n = 0; n < limit && at < trimmed.size(); ++n) {
        const auto byte = static_cast<unsigned char>(trimmed[at]);
        const std::size_t len = byte < 0x80 ? 1 : unicode::utf8_length(trimmed, at);
        at += len == 0 ? 1 : len;  // a stray byte counts as one character, as the trim counts it
    }
    trimmed.resize(at);
    return trimmed;
}

void check_session_till(const Session& session, std::string_view till_code) {
    if (session.till_code && *session.till_code != till_code)
        throw ApiError::forbidden_text(fmt::format("this session belongs to till {}", *session.till_code));
}

PrintLogEntry log_print(db::Database& db, const Session& session, std::string_view store_code,
                        std::string_view till_code, const RecordPrint& body) {
    const Uuid store_id = store_id_by_code(db, session.tenant_id, store_code);
    // The till check runs on the trimmed and cut code, the same value the insert stores, so
    // surrounding spaces cannot make a till fail its own check.
    const std::string stored_till = trim_and_cut(till_code, TILL_CODE_LIMIT);
    check_session_till(session, stored_till);
    std::optional<std::string> error;
    // A blank error is kept as null, so a failed print reported with only spaces is refused by the
    // next check. A successful print may still carry an error text.
    if (body.error && !unicode::trim(*body.error).empty()) error = trim_and_cut(*body.error, ERROR_LIMIT);
    if (!body.ok && !error) throw ApiError::bad_request("a failed print has to say what went wrong");
    std::optional<std::string> document;
    if (body.document) document = trim_and_cut(*body.document, DOCUMENT_LIMIT);

    const auto row =
        db.query_one(INSERT_ENTRY, {Uuid::v7(), store_id, stored_till, trim_and_cut(body.kind, KIND_LIMIT), document,
                                    trim_and_cut(body.target, LOG_TARGET_LIMIT), body.ok, error});
    PrintLogEntry entry = read_print_log_row(row);
    db.execute(DELETE_EXPIRED, {store_id, RETENTION_DAYS});
    return entry;
}

std::vector<PrintLogEntry> load_print_log(db::Database& db, const Session& session, std::string_view store_code,
                                          const PrintLogQuery& query) {
    const Uuid store_id = store_id_by_code(db, session.tenant_id, store_code);
    std::vector<PrintLogEntry> out;
    // With failures false, $2 = FALSE holds for every row and nothing is filtered; with true, only
    // rows where ok is false remain.
    for (const auto& row : db.query(SELECT_ENTRIES, {store_id, query.failures, LIST_LIMIT}))
        out.push_back(read_print_log_row(row));
    return out;
}

}  // namespace tarvenel::store::printing
