/*
 * Declares a bulk item import: the request, the report, their JSON records and the one call that
 * leads from the first to the second. Each row is a SaveItem, the same body the single item writes
 * take, so a field added there becomes part of the import as well.
 */
#pragma once
// The import of items from rows of a sheet.

#include "catalogue/items.hpp"

namespace tarvenel::store::catalogue {

// ---- Import -------------------------------------------------------------------------------------

struct ImportRequest {
    std::vector<SaveItem> rows;
    // Defaulted in the JSON record, while the rows are required.
    bool dry_run = false;
};

constexpr auto json_record(const ImportRequest*) {
    return json::record("ImportRequest", json::required("rows", &ImportRequest::rows),
                        json::defaulted("dry_run", &ImportRequest::dry_run));
}

struct ImportRowResult {
    int64_t line = 0;
    std::string sku;
    std::string action;
    std::string detail;
};

// All four members are required here, so none of them can be null in a result.
constexpr auto json_record(const ImportRowResult*) {
    return json::record(
        "ImportRowResult", json::required("line", &ImportRowResult::line), json::required("sku", &ImportRowResult::sku),
        json::required("action", &ImportRowResult::action), json::required("detail", &ImportRowResult::detail));
}

struct ImportReport {
    bool dry_run = false;
    int64_t created = 0;
    int64_t updated = 0;
    int64_t repriced = 0;
    int64_t refused = 0;
    std::vector<ImportRowResult> rows;
};

constexpr auto json_record(const ImportReport*) {
    return json::record("ImportReport", json::required("dry_run", &ImportReport::dry_run),
                        json::required("created", &ImportReport::created),
                        json::required("updated", &ImportReport::updated),
                        json::required("repriced", &ImportReport::repriced),
                        json::required("refused", &ImportReport::refused), json::required("rows", &ImportReport::rows));
}

inline constexpr std::size_t IMPORT_ROW_LIMIT = 5000;

// Takes the pool and not an open transaction, so a caller has no way to make the import part of a
// transaction of its own.
ImportReport run_import(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                        const ImportRequest& body);

}  // namespace tarvenel::store::catalogue
