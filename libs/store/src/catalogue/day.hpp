#pragma once
// The catalogue's calendar day, and the headers that every part of the catalogue uses.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "core/state.hpp"
#include "db/db.hpp"
#include "http/query.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::catalogue {

// ---- A calendar day -----------------------------------------------------------------------------

// A day written YYYY-MM-DD, as promotions carry their first and last day.
struct Day {
    std::chrono::year_month_day ymd;
    std::string str() const;
    auto operator<=>(const Day& o) const { return ymd <=> o.ymd; }
    bool operator==(const Day& o) const = default;
};
std::optional<Day> parse_day(std::string_view text);
Day json_read(json::Reader& r, const Day*);

}  // namespace tarvenel::store::catalogue
