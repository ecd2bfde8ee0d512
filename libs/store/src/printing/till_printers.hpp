#pragma once
// The printer each till last reported: a mirror for the office of the settings kept on the till's
// own machine. Nothing reads these rows to decide where to print.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::printing {

// What a till sends about its printer.
struct ReportPrinter {
    std::string kind;
    std::string target;
    std::string paper;
    bool cut = true;
    bool auto_print = false;
    std::string app_version;
};

// The target and the version are cut to their own lengths where they are kept.
constexpr auto json_record(const ReportPrinter*) {
    return json::record("ReportPrinter", json::required("kind", &ReportPrinter::kind),
                        json::defaulted("target", &ReportPrinter::target).unbounded(),
                        json::required("paper", &ReportPrinter::paper), json::required("cut", &ReportPrinter::cut),
                        json::required("auto_print", &ReportPrinter::auto_print),
                        json::defaulted("app_version", &ReportPrinter::app_version).unbounded());
}

struct ReportedPrinter {
    std::string kind;
    std::string target;
    std::string paper;
    bool cut = true;
    bool auto_print = false;
    std::string app_version;
    Instant reported_at;
};

// One till of a store with the printer it reported, if it ever did.
struct TillPrinterRow {
    std::string till_code;
    std::string till_name;
    bool active = true;
    std::optional<ReportedPrinter> printer;
};

constexpr auto json_record(const ReportedPrinter*) {
    return json::record("ReportedPrinter", json::required("kind", &ReportedPrinter::kind),
                        json::required("target", &ReportedPrinter::target),
                        json::required("paper", &ReportedPrinter::paper), json::required("cut", &ReportedPrinter::cut),
                        json::required("auto_print", &ReportedPrinter::auto_print),
                        json::required("app_version", &ReportedPrinter::app_version),
                        json::required("reported_at", &ReportedPrinter::reported_at));
}

constexpr auto json_record(const TillPrinterRow*) {
    return json::record("TillPrinterRow", json::required("till_code", &TillPrinterRow::till_code),
                        json::required("till_name", &TillPrinterRow::till_name),
                        json::required("active", &TillPrinterRow::active),
                        json::optional("printer", &TillPrinterRow::printer));
}

// Every till of the store, retired ones too, in the order of their codes.
std::vector<TillPrinterRow> load_till_printers(db::Executor& db, const Uuid& store_id);

// Replaces the till's reported printer and answers the till's row as stored.
TillPrinterRow save_till_printer(db::Database& db, const Session& session, std::string_view store_code,
                                 std::string_view till_code, const ReportPrinter& body);

std::vector<TillPrinterRow> load_store_printers(db::Database& db, const Session& session, std::string_view store_code);

}  // namespace tarvenel::store::printing
