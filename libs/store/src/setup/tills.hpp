#pragma once
// Lanes (tills) of a store: listing, opening, and changing one (rename, retire, reopen, re-code),
// with the audit row each change leaves. A lane's two-character code is part of every bill number
// it issues, so the guards here keep two lanes, or a lane and issued bills, from sharing a code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "identity/session_check.hpp"
#include "setup/provision.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::setup {

struct LaneView {
    std::string code;
    std::string name;
    bool active = true;
};

struct LaneList {
    std::vector<LaneView> lanes;
    int64_t active = 0;
};

struct NewLane {
    std::string code;
    std::string name;
};

struct LaneChange {
    std::optional<std::string> name;
    std::optional<std::string> code;
    std::optional<bool> active;
};

constexpr auto json_record(const LaneView*) {
    return json::record("LaneView", json::required("code", &LaneView::code), json::required("name", &LaneView::name),
                        json::required("active", &LaneView::active));
}

// The count comes before the list, as the lane page has always been answered.
constexpr auto json_record(const LaneList*) {
    return json::record("LaneList", json::required("active", &LaneList::active),
                        json::required("lanes", &LaneList::lanes));
}

constexpr auto json_record(const NewLane*) {
    return json::record("NewLane", json::required("code", &NewLane::code), json::required("name", &NewLane::name));
}

constexpr auto json_record(const LaneChange*) {
    return json::record("LaneChange", json::optional("name", &LaneChange::name),
                        json::optional("code", &LaneChange::code), json::optional("active", &LaneChange::active));
}

LaneList load_lanes(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code);
LaneView open_lane(db::Database& pool, const Session& session, std::string_view store_code, const NewLane& body);

namespace tills {

LaneView change_lane(db::Database& pool, const Session& session, std::string_view store_code,
                     std::string_view till_code, const LaneChange& body);

}  // namespace tills

}  // namespace tarvenel::store::setup
