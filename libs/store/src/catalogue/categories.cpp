// Item categories: browsing and reporting labels that carry no money, so they may be renamed,
// re-coded and retired freely.

#include "catalogue/categories.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::catalogue {
namespace {

// Ends without a WHERE so that each reader adds its own. The column order is what category_view
// reads by position, so the two must change together. The count leaves out inactive items.
constexpr std::string_view SELECT_CATEGORY = R"(
SELECT c.id, c.code, c.name, c.sort_order, c.active,
       (SELECT count(*) FROM item i WHERE i.category_id = c.id AND i.active) AS items
  FROM item_category c)";

// Compares with ASCII ranges, so the locale plays no part and each byte of a non-ASCII letter is
// refused.
bool is_code_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

CategoryView category_view(const db::Row& row) {
    return {row.get<Uuid>(0),    row.get<std::string>(1), row.get<std::string>(2),
            row.get<int32_t>(3), row.get<bool>(4),        row.get<int64_t>(5)};
}

}  // namespace

SaveCategory validate_category(const SaveCategory& body) {
    SaveCategory out;
    // Cleaned before it is checked, so the duplicate checks and the unique index see one spelling:
    // " soft-drinks " and "Soft-Drinks" both become SOFT-DRINKS. An empty result is refused along
    // with bad characters.
    out.code = unicode::to_upper(unicode::trim(body.code));
    bool ok = !out.code.empty();
    for (char c : out.code) ok = ok && is_code_char(c);
    if (!ok) throw ApiError::bad_request("a category needs a short code — letters, digits, - or _");
    out.name = unicode::trim(body.name);
    if (out.name.empty()) throw ApiError::bad_request("a category needs a name");
    out.sort_order = body.sort_order;
    return out;
}

// Looks by id alone, with no tenant. The writers below call it only after their own statement has
// touched that row within the tenant; a new caller must make sure of the same.
CategoryView load_category(db::Executor& db, const Uuid& id) {
    return category_view(db.query_one(std::string(SELECT_CATEGORY) + " WHERE c.id = $1", {id}));
}

std::vector<CategoryView> load_categories(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                          bool include_inactive) {
    const Uuid tenant_id = store_scope(pool, code, tenant).tenant_id;
    std::vector<CategoryView> out;
    // One statement serves both lists: when $2 is true the OR lets retired categories through,
    // otherwise only active ones pass. Equal sort orders fall back to the name.
    for (const auto& row : pool.query(std::string(SELECT_CATEGORY) +
                                          " WHERE c.tenant_id = $1 AND ($2 OR c.active) ORDER BY c.sort_order, c.name",
                                      {tenant_id, include_inactive})) {
        out.push_back(category_view(row));
    }
    return out;
}

namespace {

ApiError code_taken(std::string_view code) {
    return ApiError::bad_request(fmt::format("a category coded {} already exists", code));
}

// A write that a request racing on the same code may lose to the unique index after both checks
// passed: it answers what the check answers once the other request has committed.
template <class Write>
auto unless_code_taken(std::string_view code, Write&& write) {
    try {
        return write();
    } catch (const db::DbError& e) {
        // Any unique violation is read as a taken code, so a write that could break another unique
        // index does not belong in here. Other database errors pass on unchanged.
        if (e.is_unique_violation()) throw code_taken(code);
        throw;
    }
}

}  // namespace

CategoryView save_new_category(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                               const SaveCategory& body) {
    const Uuid tenant_id = store_scope(pool, code, tenant).tenant_id;
    const SaveCategory clean = validate_category(body);
    // `active` is not looked at, so a retired category still holds its code.
    if (pool.query_one("SELECT EXISTS(SELECT 1 FROM item_category WHERE tenant_id = $1 AND code = $2)",
                       {tenant_id, clean.code})
            .get<bool>(0)) {
        throw code_taken(clean.code);
    }
    // Made here and not by the database, so the new row can be read back without the INSERT
    // returning anything.
    const Uuid id = Uuid::v7();
    unless_code_taken(clean.code, [&] {
        return pool.execute(
            "INSERT INTO item_category (id, tenant_id, code, name, sort_order) VALUES ($1, $2, $3, $4, $5)",
            {id, tenant_id, clean.code, clean.name, clean.sort_order});
    });
    return load_category(pool, id);
}

CategoryView save_category(db::Database& pool, const Uuid& tenant_id, const Uuid& id, const SaveCategory& body) {
    const SaveCategory clean = validate_category(body);
    // `o.id <> $1` lets a category keep its own code. For an unknown id or another tenant's, the
    // inner SELECT gives NULL and nothing matches, so the request goes on to the UPDATE, changes
    // no row and ends as not_found instead of telling that a code is taken.
    if (pool.query_one("SELECT EXISTS(SELECT 1 FROM item_category o WHERE o.code = $2 AND o.id <> $1 "
                       "AND o.tenant_id = (SELECT tenant_id FROM item_category WHERE id = $1 AND tenant_id = $3))",
                       {id, clean.code, tenant_id})
            .get<bool>(0)) {
        throw code_taken(clean.code);
    }
    const auto changed = unless_code_taken(clean.code, [&] {
        return pool.execute(
            "UPDATE item_category SET code = $2, name = $3, sort_order = $4 WHERE id = $1 AND tenant_id = $5",
            {id, clean.code, clean.name, clean.sort_order, tenant_id});
    });
    if (changed == 0) throw ApiError::not_found("category", id.str());
    return load_category(pool, id);
}

CategoryView toggle_category(db::Database& pool, const Uuid& tenant_id, const Uuid& id) {
    // Flipped inside one statement, so two requests at once both count and cancel out. A repeated
    // request undoes the first. Items keep their category_id, while the till feed leaves out a
    // retired category.
    if (pool.execute("UPDATE item_category SET active = NOT active WHERE id = $1 AND tenant_id = $2",
                     {id, tenant_id}) == 0) {
        throw ApiError::not_found("category", id.str());
    }
    return load_category(pool, id);
}

}  // namespace tarvenel::store::catalogue
