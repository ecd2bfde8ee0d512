/*
 * Keeps one row per till with the printer it last reported and reads those rows back by store.
 * Saving finds the till within the session's tenant, checks the report, upserts the row and then
 * answers from the same query that the listing uses, so both give a till in one shape. No
 * transaction is opened here, so the write and the reading after it are separate steps.
 */
#include "printing/till_printers.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "printing/print_log.hpp"

namespace tarvenel::store::printing {

namespace {

constexpr std::size_t TARGET_LIMIT = 200;
constexpr std::size_t APP_VERSION_LIMIT = 40;

// The tenant condition matters because a store is named by its code here: another tenant's store
// with the same code gives no row.
constexpr std::string_view FIND_TILL = R"(
SELECT s.id AS store_id, t.id AS till_id
  FROM till t JOIN store s ON s.id = t.store_id
 WHERE s.code = $1 AND t.code = $2 AND s.tenant_id = $3)";

// One statement, so that two reports of one till never make two rows; the later commit wins.
constexpr std::string_view UPSERT_PRINTER = R"(
INSERT INTO till_printer (till_id, store_id, role, kind, target, paper, cut, auto_print, app_version, reported_at)
VALUES ($1, $2, 'receipt', $3, $4, $5, $6, $7, $8, now())
ON CONFLICT (till_id) DO UPDATE
   SET kind = EXCLUDED.kind, target = EXCLUDED.target, paper = EXCLUDED.paper, cut = EXCLUDED.cut,
       auto_print = EXCLUDED.auto_print, app_version = EXCLUDED.app_version, reported_at = now())";

// The LEFT JOIN keeps tills that have reported nothing; their printer columns come back null.
constexpr std::string_view SELECT_TILL_PRINTERS = R"(
SELECT t.code, t.name, t.active, p.kind, p.target, p.paper, p.cut, p.auto_print, p.app_version, p.reported_at
  FROM till t
  LEFT JOIN till_printer p ON p.till_id = t.id
 WHERE t.store_id = $1
 ORDER BY t.code)";

}  // namespace

std::vector<TillPrinterRow> load_till_printers(db::Executor& db, const Uuid& store_id) {
    std::vector<TillPrinterRow> out;
    for (const auto& row : db.query(SELECT_TILL_PRINTERS, {store_id})) {
        TillPrinterRow r{row.get<std::string>(0), row.get<std::string>(1), row.get<bool>(2), std::nullopt};
        // The upsert writes a kind each time, so a null in column 3 means that no printer row was
        // joined.
        if (!row.is_null(3))
            r.printer = ReportedPrinter{row.get<std::string>(3), row.get<std::string>(4), row.get<std::string>(5),
                                        row.get<bool>(6),        row.get<bool>(7),        row.get<std::string>(8),
                                        row.get<Instant>(9)};
        out.push_back(std::move(r));
    }
    return out;
}

TillPrinterRow save_till_printer(db::Database& db, const Session& session, std::string_view store_code,
                                 std::string_view till_code, const ReportPrinter& body) {
    const auto found = db.query_opt(FIND_TILL, {store_code, till_code, session.tenant_id});
    // Thrown before the session is compared with the till code, so an unknown store and till pair
    // answers not found first.
    if (!found) throw ApiError::not_found("till", fmt::format("{}/{}", store_code, till_code));
    check_session_till(session, till_code);
    // An unknown kind or paper is refused before anything is written, whereas an overlong target
    // or version is merely cut on saving.
    if (body.kind != "none" && body.kind != "network" && body.kind != "usb")
        throw ApiError::bad_request(
            fmt::format("'{}' is not a kind of printer connection this server knows", body.kind));
    if (body.paper != "mm58" && body.paper != "mm80")
        throw ApiError::bad_request(fmt::format("'{}' is not a paper width this server knows", body.paper));

    const Uuid store_id = found->get<Uuid>(0);
    db.execute(UPSERT_PRINTER,
               {found->get<Uuid>(1), store_id, body.kind, trim_and_cut(body.target, TARGET_LIMIT), body.paper, body.cut,
                body.auto_print, trim_and_cut(body.app_version, APP_VERSION_LIMIT)});
    // The till is picked out of its whole store's list. The loop variable is a non-const reference
    // so that the row can be moved out.
    for (auto& row : load_till_printers(db, store_id))
        if (row.till_code == till_code) return std::move(row);
    // Removed between the report and the reading.
    throw ApiError::not_found("till", std::string(till_code));
}

std::vector<TillPrinterRow> load_store_printers(db::Database& db, const Session& session, std::string_view store_code) {
    return load_till_printers(db, store_id_by_code(db, session.tenant_id, store_code));
}

}  // namespace tarvenel::store::printing
