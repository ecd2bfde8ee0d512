#pragma once
// A stocktake reconciles the ledger with a physical count: for every counted item the difference
// from the ledger becomes one stocktake_adjustment, up or down, all in one transaction. The counted
// items' positions are locked first, so each line reads the committed on-hand and what earlier
// lines just wrote, and parallel stocktakes of one item follow one another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store::stock {

struct CountLine {
    std::string sku{};
    std::int64_t counted_milli = 0;
};

struct Stocktake {
    std::string reference{};
    std::optional<std::string> reason{};
    std::vector<CountLine> counts{};
};

struct StocktakeLine {
    std::string sku{};
    std::string name{};
    std::string uom{};
    std::int64_t before_milli = 0;
    std::int64_t counted_milli = 0;
    std::int64_t delta_milli = 0;
};

struct StocktakeResult {
    std::string reference{};
    std::int64_t adjusted = 0;
    std::int64_t unchanged = 0;
    std::vector<StocktakeLine> lines{};
};

constexpr auto json_record(const CountLine*) {
    return json::record("CountLine", json::required("sku", &CountLine::sku),
                        json::required("counted_milli", &CountLine::counted_milli));
}

constexpr auto json_record(const Stocktake*) {
    return json::record("Stocktake", json::required("reference", &Stocktake::reference),
                        json::optional("reason", &Stocktake::reason), json::required("counts", &Stocktake::counts));
}

constexpr auto json_record(const StocktakeLine*) {
    return json::record("StocktakeLine", json::required("sku", &StocktakeLine::sku),
                        json::required("name", &StocktakeLine::name), json::required("uom", &StocktakeLine::uom),
                        json::required("before_milli", &StocktakeLine::before_milli),
                        json::required("counted_milli", &StocktakeLine::counted_milli),
                        json::required("delta_milli", &StocktakeLine::delta_milli));
}

constexpr auto json_record(const StocktakeResult*) {
    return json::record("StocktakeResult", json::required("reference", &StocktakeResult::reference),
                        json::required("adjusted", &StocktakeResult::adjusted),
                        json::required("unchanged", &StocktakeResult::unchanged),
                        json::required("lines", &StocktakeResult::lines));
}

StocktakeResult take_stock(db::Database& pool, const Session& session, std::string_view store_code,
                           const Stocktake& body);

}  // namespace tarvenel::store::stock
