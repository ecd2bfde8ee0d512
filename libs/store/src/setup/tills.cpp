/*
 * Lists the lanes of a store, opens new ones and changes existing ones. Each operation first
 * resolves the store code, and the two that write then check the typed values, change the till row
 * and record an audit entry. Opening runs in a transaction that locks the store's row; changing
 * runs as separate statements on the pool, and its UPDATE shows whether the lane was still there.
 * The lane code matters beyond this table, since bill numbers contain it and must not repeat.
 */
#include "setup/tills.hpp"

#include <fmt/format.h>

#include "audit/audit.hpp"
#include "core/error.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::setup {
namespace {

// A null parameter leaves its column as it is. WHERE matches the code from before the change,
// while RETURNING gives the row after it.
constexpr std::string_view UPDATE_LANE = R"(
UPDATE till
   SET name = COALESCE($3, name), active = COALESCE($4, active), code = COALESCE($5, code)
 WHERE store_id = $1 AND code = $2
RETURNING code, name, active)";

// Takes the last two characters before the first dash as the lane: "QBN02-17" gives "QBN02", then
// "02".
constexpr std::string_view BILL_UNDER_LANE = R"(
SELECT number FROM sale_document
 WHERE store_id = $1 AND right(split_part(number, '-', 1), 2) = $2
 LIMIT 1)";

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_lane_code(std::string_view code) {
    return code.size() == 2 && is_ascii_alnum(code[0]) && is_ascii_alnum(code[1]);
}

// A typed lane code: trimmed, then upper-cased by the full Unicode rules (so "ß" becomes "SS").
std::string typed_lane_code(std::string_view text) { return unicode::to_upper(unicode::trim(text)); }

LaneView lane_from(const db::Row& row) {
    return {row.get<std::string>("code"), row.get<std::string>("name"), row.get<bool>("active")};
}

}  // namespace

LaneList load_lanes(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code) {
    const StoreScope store = store_scope(pool, store_code, tenant);
    LaneList out;
    for (const auto& row :
         pool.query("SELECT code, name, active FROM till WHERE store_id = $1 ORDER BY code", {store.store_id})) {
        out.lanes.push_back(lane_from(row));
        if (out.lanes.back().active) ++out.active;
    }
    return out;
}

LaneView open_lane(db::Database& pool, const Session& session, std::string_view store_code, const NewLane& body) {
    const StoreScope store = store_scope(pool, store_code, session.tenant_id);
    const std::string code = typed_lane_code(body.code);
    // Checked after upper-casing, which can change the length: one typed "ß" arrives here as "SS"
    // and passes.
    if (!is_lane_code(code)) throw ApiError::bad_request("a lane code is two letters or digits, like 02");
    const std::string name = unicode::trim(body.name);
    if (name.empty()) throw ApiError::bad_request("give the lane a name");

    auto tx = pool.begin();
    // Lane openings of one store queue up here, so two requests for one code give one 200 and one 409.
    tx.query("SELECT id FROM store WHERE id = $1 FOR UPDATE", {store.store_id});
    try {
        tx.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, $4, $5)",
                   {Uuid::v7(), store.tenant_id, store.store_id, code, name});
    } catch (const db::DbError& e) {
        // Tells a taken code from other database errors by the constraint's name, so renaming that
        // constraint in the schema would turn the conflict into a plain database error.
        if (e.constraint() == "till_store_id_code_key") {
            throw ApiError::conflict(fmt::format("lane {} already exists", code));
        }
        throw;
    }
    tx.commit();
    // Written after the commit, so it records just lanes that were kept.
    audit::record_till_audit(pool, store.tenant_id, store.store_id, session.user_id, "till.opened", code, name);
    return {code, name, true};
}

namespace tills {

LaneView change_lane(db::Database& pool, const Session& session, std::string_view store_code,
                     std::string_view till_code, const LaneChange& body) {
    const StoreScope store = store_scope(pool, store_code, session.tenant_id);
    const std::string addressed = unicode::to_upper(till_code);
    if (!pool.query_opt("SELECT active FROM till WHERE store_id = $1 AND code = $2", {store.store_id, addressed})) {
        throw ApiError::not_found("lane", addressed);
    }

    std::optional<std::string> new_code;
    if (body.code) {
        std::string code = typed_lane_code(*body.code);
        // Sending the lane's own code is no re-code: "a2 " for lane A2 skips the checks below and
        // leaves new_code empty.
        if (code != addressed) {
            if (!is_lane_code(code)) {
                throw ApiError::bad_request("a lane code is exactly two letters or digits, like 01 or A2");
            }
            if (pool.query_one("SELECT EXISTS(SELECT 1 FROM till WHERE store_id = $1 AND code = $2)",
                               {store.store_id, code})
                    .get<bool>(0)) {
                throw ApiError::conflict(
                    fmt::format("another lane in this shop is already {}; two lanes sharing a code would share a "
                                "counter and issue the same bill number twice",
                                code));
            }
            // A code no lane holds now may still have bills: if lane 01 issued QBN01-5 and then
            // became 02, no lane can be re-coded to 01.
            if (auto bill = pool.query_opt(BILL_UNDER_LANE, {store.store_id, code})) {
                throw ApiError::conflict(
                    fmt::format("this shop has already issued {} under lane {}; using it again would let this lane "
                                "mint a number that exists",
                                bill->get<std::string>(0), code));
            }
            new_code = std::move(code);
        }
    }

    std::optional<std::string> new_name;
    if (body.name) {
        std::string trimmed = unicode::trim(*body.name);
        // A blank name counts as none given, so the old one stays.
        if (!trimmed.empty()) new_name = std::move(trimmed);
    }

    // A concurrent re-code may have taken the lane from under its old code since it was found.
    auto row = pool.query_opt(UPDATE_LANE, {store.store_id, addressed, new_name, body.active, new_code});
    if (!row) throw ApiError::not_found("lane", addressed);
    const LaneView lane = lane_from(*row);

    // One entry per change, with the code taking precedence over the active flag, and that over
    // the name: a re-code that also retires the lane is recorded as till.recoded.
    std::string_view action = new_code       ? "till.recoded"
                              : !body.active ? "till.renamed"
                              : *body.active ? "till.reopened"
                                             : "till.retired";
    audit::record_till_audit(pool, store.tenant_id, store.store_id, session.user_id, action, addressed, lane.name);
    return lane;
}

}  // namespace tills

}  // namespace tarvenel::store::setup
