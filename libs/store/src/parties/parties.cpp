/*
 * Cleans optional text for queries and storage, runs single-row writes so that their failures
 * become API errors, and reads aggregate columns without letting one unusable value stop a list.
 * The helpers hold no state; each works on the executor or row it is given.
 */
#include "parties/parties.hpp"

#include <charconv>

#include "core/error.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::parties {

std::optional<std::string> search_text(const PartyListQuery& query) { return optional_text(query.q); }

std::optional<std::string> optional_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = unicode::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::int64_t write_party(db::Executor& db, std::string_view sql, const db::Params& params, std::string_view duplicate) {
    try {
        return db.execute(sql, params);
    } catch (const db::DbError& e) {
        // Only a unique violation is translated; every other database error goes on unchanged, so
        // a lost connection is not reported as a duplicate.
        if (e.is_unique_violation()) throw ApiError::bad_request(std::string(duplicate));
        throw;
    }
}

bool toggle_active(db::Executor& db, std::string_view sql, std::string_view thing, const Uuid& tenant_id,
                   const Uuid& id) {
    auto row = db.query_opt(sql, {id, tenant_id});
    if (!row) throw ApiError::not_found(std::string(thing), id.str());
    return row->get<bool>(0);
}

std::int64_t lenient_count(const db::Row& row, int col) {
    if (row.is_null(col)) return 0;
    const std::string_view text = row.text(col);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one 64-bit integer: "1250" gives 1250, while "12.5" stops at the
    // point and gives 0, as does a number out of range.
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

std::optional<Instant> lenient_instant(const db::Row& row, int col) {
    try {
        return row.get<std::optional<Instant>>(col);
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

}  // namespace tarvenel::store::parties
