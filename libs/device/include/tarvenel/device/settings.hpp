#pragma once
// The till's receipt-printer settings, kept in `printer.json` in the till's data folder.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "tarvenel/base/json.hpp"

namespace tarvenel::device {

enum class Paper { mm58, mm80 };

// 384 or 576: the width a receipt bitmap must have.
std::uint32_t paper_dots(Paper paper);
// 58 or 80: the roll width the test page names.
int paper_millimetres(Paper paper);

struct NoPrinter {
    bool operator==(const NoPrinter&) const = default;
};
struct NetworkPrinter {
    std::string address;  // as the interface sent it: host or IP, optionally ":port"
    bool operator==(const NetworkPrinter&) const = default;
};
// A printer installed on this machine, reached by its queue name.
struct InstalledPrinter {
    std::optional<std::string> name;
    bool operator==(const InstalledPrinter&) const = default;
};
using Connection = std::variant<NoPrinter, NetworkPrinter, InstalledPrinter>;

struct PrinterSettings {
    Paper paper = Paper::mm80;
    Connection connection = NoPrinter{};
    bool cut = true;
    bool auto_print = false;
    bool operator==(const PrinterSettings&) const = default;
};

Paper json_read(json::Reader& r, const Paper*);
Connection json_read(json::Reader& r, const Connection*);

constexpr auto json_record(const PrinterSettings*) {
    return json::record("PrinterSettings", json::required("paper", &PrinterSettings::paper),
                        json::required("connection", &PrinterSettings::connection),
                        json::required("cut", &PrinterSettings::cut),
                        json::required("auto_print", &PrinterSettings::auto_print))
        .object_only();
}

// Members in their fixed order, `kind` first in the connection, a nameless printer as "name": null.
nlohmann::ordered_json settings_json(const PrinterSettings& settings);

// Reads `printer.json` in `folder`. A missing, unreadable or invalid file, in any way, gives the
// default settings as a whole; nothing is logged and nothing is written.
PrinterSettings load_printer_settings(const std::filesystem::path& folder);

// Creates `folder` when missing and replaces `printer.json` in it whole. Gives the error text when
// that fails: "cannot create {}: {}" or "the printer setting could not be saved: {}".
std::optional<std::string> save_printer_settings(const std::filesystem::path& folder, const PrinterSettings& settings);

}  // namespace tarvenel::device
