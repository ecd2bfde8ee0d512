#pragma once
// What the customer and supplier routes share: the store lookups, the list query, the cleaning of
// the free-text fields of their bodies, the small replies, and the lenient reading of list figures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store_scope.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"
#include "tarvenel/money/money.hpp"

namespace tarvenel::store::parties {

// Sums of money kept past 64 bits, so that an overflow can be seen and reported.
using money::Int128;

// The query of both party lists.
struct PartyListQuery {
    bool include_inactive = false;
    std::optional<std::string> q;
};

constexpr auto json_record(const PartyListQuery*) {
    return json::record("PartyListQuery", json::defaulted("include_inactive", &PartyListQuery::include_inactive, false),
                        json::optional("q", &PartyListQuery::q));
}

// The text searched for: the trimmed `q`, or none when it is absent or blank. The database folds
// it with the same function that folds the stored names, so both sides agree on every letter.
std::optional<std::string> search_text(const PartyListQuery& query);

// An optional text field as stored: trimmed, and NULL when absent, null or blank.
std::optional<std::string> optional_text(const std::optional<std::string>& text);

// The replies of the create/update and retire routes.
struct IdReply {
    Uuid id;
};

struct ActiveReply {
    bool active = false;
};

constexpr auto json_record(const IdReply*) { return json::record("IdReply", json::required("id", &IdReply::id)); }

constexpr auto json_record(const ActiveReply*) {
    return json::record("ActiveReply", json::required("active", &ActiveReply::active));
}

// One write of a party's row; a unique violation (only the tenant's code can be one) answers
// bad_request `duplicate`. Gives the number of rows written.
std::int64_t write_party(db::Executor& db, std::string_view sql, const db::Params& params, std::string_view duplicate);

// The retire toggle: `sql` flips the flag of the row of id $1 and tenant $2 and returns it. No
// row (another tenant's is none): not_found(thing, id).
bool toggle_active(db::Executor& db, std::string_view sql, std::string_view thing, const Uuid& tenant_id,
                   const Uuid& id);

// List figures read leniently: a figure that cannot be read is answered as 0 or none.
std::int64_t lenient_count(const db::Row& row, int col);
std::optional<Instant> lenient_instant(const db::Row& row, int col);

}  // namespace tarvenel::store::parties
