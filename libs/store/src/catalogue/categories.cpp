// Item categories: browsing and reporting labels that carry no money, so they may be renamed,
// re-coded and retired freely.

#include "catalogue/categories.hpp"

#include <fmt/format.h>

#include "catalogue/routes.hpp"
#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "http/context.hpp"
#include "tarvenel/money/unicode.hpp"

namespace tarvenel::store::catalogue {
namespace {

constexpr std::string_view SELECT_CATEGORY = R"(
SELECT c.id, c.code, c.name, c.sort_order, c.active,
       (SELECT count(*) FROM item i WHERE i.category_id = c.id AND i.active) AS items
  FROM item_category c)";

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
    out.code = unicode::to_upper(unicode::trim(body.code));
    bool ok = !out.code.empty();
    for (char c : out.code) ok = ok && is_code_char(c);
    if (!ok) throw ApiError::bad_request("a category needs a short code — letters, digits, - or _");
    out.name = unicode::trim(body.name);
    if (out.name.empty()) throw ApiError::bad_request("a category needs a name");
    out.sort_order = body.sort_order;
    return out;
}

CategoryView load_category(db::Executor& db, const Uuid& id) {
    return category_view(db.query_one(std::string(SELECT_CATEGORY) + " WHERE c.id = $1", {id}));
}

std::vector<CategoryView> load_categories(db::Pool& pool, std::string_view code, bool include_inactive) {
    const Uuid tenant_id = store_scope(pool, code).tenant_id;
    std::vector<CategoryView> out;
    for (const auto& row : pool.query(std::string(SELECT_CATEGORY) +
                                          " WHERE c.tenant_id = $1 AND ($2 OR c.active) ORDER BY c.sort_order, c.name",
                                      {tenant_id, include_inactive})) {
        out.push_back(category_view(row));
    }
    return out;
}

CategoryView save_new_category(db::Pool& pool, std::string_view code, const SaveCategory& body) {
    const Uuid tenant_id = store_scope(pool, code).tenant_id;
    const SaveCategory clean = validate_category(body);
    if (pool.query_one("SELECT EXISTS(SELECT 1 FROM item_category WHERE tenant_id = $1 AND code = $2)",
                       {tenant_id, clean.code})
            .get<bool>(0)) {
        throw ApiError::bad_request(fmt::format("a category coded {} already exists", clean.code));
    }
    const Uuid id = Uuid::v7();
    pool.execute("INSERT INTO item_category (id, tenant_id, code, name, sort_order) VALUES ($1, $2, $3, $4, $5)",
                 {id, tenant_id, clean.code, clean.name, clean.sort_order});
    return load_category(pool, id);
}

CategoryView save_category(db::Pool& pool, const Uuid& id, const SaveCategory& body) {
    const SaveCategory clean = validate_category(body);
    if (pool.query_one("SELECT EXISTS(SELECT 1 FROM item_category o WHERE o.code = $2 AND o.id <> $1 "
                       "AND o.tenant_id = (SELECT tenant_id FROM item_category WHERE id = $1))",
                       {id, clean.code})
            .get<bool>(0)) {
        throw ApiError::bad_request(fmt::format("a category coded {} already exists", clean.code));
    }
    if (pool.execute("UPDATE item_category SET code = $2, name = $3, sort_order = $4 WHERE id = $1",
                     {id, clean.code, clean.name, clean.sort_order}) == 0) {
        throw ApiError::not_found("category", id.str());
    }
    return load_category(pool, id);
}

CategoryView toggle_category(db::Pool& pool, const Uuid& id) {
    if (pool.execute("UPDATE item_category SET active = NOT active WHERE id = $1", {id}) == 0) {
        throw ApiError::not_found("category", id.str());
    }
    return load_category(pool, id);
}

http::Reply list_categories(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto query = ctx.query<InactiveQuery>();
    return http::Reply::json(
        json::to_value<nlohmann::ordered_json>(load_categories(ctx.db(), code, query.include_inactive)));
}

http::Reply create_category(http::Context& ctx) {
    const std::string code = ctx.path("code");
    const auto body = ctx.json<SaveCategory>();
    return http::Reply::json(save_new_category(ctx.db(), code, body));
}

http::Reply update_category(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    const auto body = ctx.json<SaveCategory>();
    return http::Reply::json(save_category(ctx.db(), id, body));
}

http::Reply retire_category(http::Context& ctx) {
    const auto id = ctx.path<Uuid>("id");
    return http::Reply::json(toggle_category(ctx.db(), id));
}

}  // namespace tarvenel::store::catalogue
