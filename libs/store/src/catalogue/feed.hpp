#pragma once
// The till feed: the catalogue a till keeps, with the business profile at its start.
//
// The one reply of the store not written by the record writer (json::write): the feed has a writer
// of its own, which appends each item's row to the answer's text as the row is read, numbers as
// the database wrote them. A shop's feed holds up to 300,000 items, and a tree of values per item
// built and then dumped would hold every item twice and cost an allocation per member.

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
#include "tarvenel/base/date.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::catalogue {

// ---- The till feed ------------------------------------------------------------------------------

struct CatalogueStore {
    std::string jurisdiction;
    std::string currency;
    int64_t cash_rounding_unit = 0;
    std::optional<std::string> barcode_mask;
};

struct CatalogueTaxRateVersion {
    std::string valid_from;
    std::optional<std::string> valid_to;
    std::string treatment;
    int32_t rate_bps = 0;
    int32_t cess_bps = 0;
    std::optional<int64_t> specific_minor;
};

struct CatalogueTaxClass {
    std::string code;
    std::string description;
    std::vector<CatalogueTaxRateVersion> versions;
};

struct CataloguePromotion {
    std::string code;
    std::string name;
    std::string kind;
    std::string scope;
    std::optional<std::string> sku;
    std::optional<std::string> category;
    std::optional<int32_t> percent_bps;
    std::optional<int64_t> amount_minor;
    std::optional<int32_t> buy_qty;
    std::optional<int32_t> pay_qty;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
};

// A shop carries up to a few hundred thousand items, so they are not kept as records: the rows are
// written as the feed's JSON array once they are read and in order, and `items` holds that array
// text.
struct Catalogue {
    CatalogueStore store;
    std::vector<CatalogueTaxClass> tax_classes;
    std::string items;  // the compact JSON array of the priced, active items, by name
    std::size_t item_count = 0;
    std::vector<CataloguePromotion> promotions;
    // The first moment after the build, in microseconds since 1970 by the database's clock, at
    // which a price, a tax rate version or a promotion starts or ends, so that the same rows give
    // another feed from then on; none when no such moment lies ahead. Not part of the feed.
    std::optional<int64_t> changes_at;
};

// Every row a feed is written from, as the database gives them: the store's, its tax classes',
// the items' (the active items, their prices in force and the tenant's codes, in one snapshot, in
// the binary form) and the promotions'. Reading them is what a rebuilt feed costs at least.
struct CatalogueRows {
    db::Row store;
    db::Result tax_classes;
    db::Result items;
    db::Result prices;
    db::Result codes;
    std::optional<int64_t> changes_at;
    db::Result promotions;
};

// Throws not_found for a store that does not exist.
CatalogueRows read_catalogue(db::Database& pool, std::string_view code);
Catalogue build_catalogue(db::Database& pool, std::string_view code);
// Compact JSON, keys in the feed's order, absent values left out (never null).
void write_catalogue(const Catalogue& catalogue, std::string& out);
std::string write_catalogue(const Catalogue& catalogue);
// The same, written in the items' buffer, which build_catalogue leaves room in: the answer of
// the route, which has no use for the record after it.
std::string write_catalogue(Catalogue&& catalogue);
// {"catalogue": ..., "business": ...}
std::string load_bootstrap(db::Database& pool, std::string_view code);

}  // namespace tarvenel::store::catalogue
