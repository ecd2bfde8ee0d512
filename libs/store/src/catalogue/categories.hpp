/*
 * Defines what a client sends to save a category, what it gets back, and the calls between them.
 * Both save calls clean their input with validate_category, and every write answers with the row
 * read afresh by load_category. Listing and creating find the tenant through a store, while
 * editing and toggling are given the tenant's id directly.
 */
#pragma once
// The tenant's item categories.

#include "catalogue/items.hpp"

namespace tarvenel::store::catalogue {

// ---- Categories ---------------------------------------------------------------------------------

struct SaveCategory {
    std::string code;
    std::string name;
    int32_t sort_order = 0;
};

// The pointer only selects the overload for the type. Length limits apply here, before
// validate_category trims; a missing sort_order becomes 0.
constexpr auto json_record(const SaveCategory*) {
    return json::record("SaveCategory", json::required("code", &SaveCategory::code).at_most(json::CODE_CHARS),
                        json::required("name", &SaveCategory::name).at_most(json::NAME_CHARS),
                        json::defaulted("sort_order", &SaveCategory::sort_order));
}

struct CategoryView {
    Uuid id;
    std::string code;
    std::string name;
    int32_t sort_order = 0;
    bool active = true;
    // Active items only, counted when the row is read; 64 bits wide because count(*) gives a
    // bigint.
    int64_t items = 0;
};

constexpr auto json_record(const CategoryView*) {
    return json::record("CategoryView", json::required("id", &CategoryView::id),
                        json::required("code", &CategoryView::code), json::required("name", &CategoryView::name),
                        json::required("sort_order", &CategoryView::sort_order),
                        json::required("active", &CategoryView::active), json::required("items", &CategoryView::items));
}

// The cleaned code and the trimmed name; bad_request otherwise.
SaveCategory validate_category(const SaveCategory& body);
CategoryView load_category(db::Executor& db, const Uuid& id);
std::vector<CategoryView> load_categories(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                          bool include_inactive);
// `code` is the store's code, used to find the tenant; the category's own code is in `body`.
CategoryView save_new_category(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                               const SaveCategory& body);
// Both find the category by its id within `tenant_id`: another tenant's is unknown (not_found).
CategoryView save_category(db::Database& pool, const Uuid& tenant_id, const Uuid& id, const SaveCategory& body);
CategoryView toggle_category(db::Database& pool, const Uuid& tenant_id, const Uuid& id);

}  // namespace tarvenel::store::catalogue
