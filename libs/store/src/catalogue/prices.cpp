// Dated selling prices: the one writer every price change goes through, the route that changes a
// price (now or from a later instant) and the item's price history.

#include <fmt/format.h>

#include <cstdlib>

#include "catalogue/items.hpp"
#include "core/error.hpp"

namespace tarvenel::store::catalogue {

// A tenant id with no row is raised as a database error rather than as not found: the id is
// expected to name an existing tenant by the time it gets here.
std::string tenant_base_currency(db::Executor& db, const Uuid& tenant_id) {
    auto row = db.query_opt("SELECT base_currency FROM tenant WHERE id = $1", {tenant_id});
    if (!row) throw ApiError::database(fmt::format("tenant {} has no row", tenant_id.str()));
    return row->get<std::string>(0);
}

// Runs several statements and opens no transaction of its own, so the caller must pass one and
// commit it, as save_item_price does. Without that, a failure halfway could leave the old price
// closed and no new one in its place.
void set_item_price(db::Executor& tx, std::string_view currency, const Uuid& tenant_id, const Uuid& item_id,
                    int64_t unit_price_minor, Instant start) {
    // A tenant may have several in-store lists; ordering by code makes each call pick the same
    // one.
    auto list = tx.query_opt(
        "SELECT id FROM price_list WHERE tenant_id = $1 AND channel = 'in_store' ORDER BY code LIMIT 1", {tenant_id});
    if (!list) throw ApiError::not_found("price list", "in_store");
    const Uuid list_id = list->get<Uuid>(0);
    // The open entry ends at the instant the new one begins: with a price open since 1 March and a
    // start of 10 March, its valid_to becomes 10 March. The comparison is strict, so an entry that
    // begins at the very same instant is not closed to zero length but left to the next statement.
    tx.execute(
        "UPDATE price_list_entry SET valid_to = $3 "
        "WHERE price_list_id = $1 AND item_id = $2 AND valid_to IS NULL AND valid_from < $3",
        {list_id, item_id, start});
    // Setting a price twice for one instant replaces the first one instead of leaving two entries
    // with the same start.
    tx.execute("DELETE FROM price_list_entry WHERE price_list_id = $1 AND item_id = $2 AND valid_from = $3",
               {list_id, item_id, start});
    tx.execute(
        "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {Uuid::v7(), list_id, item_id, unit_price_minor, currency, start});
}

PriceChanged save_item_price(db::Database& pool, const Uuid& tenant_id, const Uuid& id, const PriceChange& body) {
    if (body.unit_price_minor < 1) throw ApiError::bad_request("a selling price must be greater than zero");
    auto item = pool.query_opt("SELECT ceiling_minor FROM item WHERE id = $1 AND tenant_id = $2", {id, tenant_id});
    if (!item) throw ApiError::not_found("item", id.str());
    // A null ceiling means no limit. The ceiling itself is allowed: with 500, a price of 500
    // passes and 501 is refused.
    if (auto ceiling = item->get<std::optional<int64_t>>(0); ceiling && body.unit_price_minor > *ceiling) {
        throw ApiError::bad_request(fmt::format(
            "price {} is above this item's ceiling of {}, so it could never be sold", body.unit_price_minor, *ceiling));
    }
    const std::string currency = tenant_base_currency(pool, tenant_id);
    // Taken once, so the old entry's end, the new entry's start and the reply all carry the same
    // instant.
    const Instant start = body.effective_from.value_or(now());
    auto tx = pool.begin();
    set_item_price(tx, currency, tenant_id, id, body.unit_price_minor, start);
    tx.commit();
    return {start, id, body.unit_price_minor};
}

// Newest start first, with prices still to come at the top. It reads across the tenant's price
// lists, not just the in-store one, and gives an empty list, not an error, for an unknown item or
// another tenant's.
std::vector<PriceEntry> load_price_history(db::Database& pool, const Uuid& tenant_id, const Uuid& id) {
    std::vector<PriceEntry> out;
    for (const auto& row :
         pool.query("SELECT e.unit_price_minor, e.currency, e.valid_from, e.valid_to FROM price_list_entry e "
                    "JOIN price_list l ON l.id = e.price_list_id "
                    "WHERE e.item_id = $1 AND l.tenant_id = $2 ORDER BY e.valid_from DESC",
                    {id, tenant_id})) {
        // PriceEntry takes the currency before the amount, while the query selects them the other
        // way round.
        out.push_back(
            {row.get<std::string>(1), row.get<int64_t>(0), row.get<Instant>(2), row.get<std::optional<Instant>>(3)});
    }
    return out;
}

}  // namespace tarvenel::store::catalogue
