/*
 * Checks that printer settings load completely or fall back to the defaults, and that saving is
 * exact, reports its failures and replaces the file in one step. Each test works in its own
 * TempFolder, which is removed when the test ends. The loading tests run one body over a table of
 * file contents, while the saving tests go through save_printer_settings and look at the result on
 * disk or through load_printer_settings.
 */
#include "tarvenel/device/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarvenel::device {
namespace {

namespace fs = std::filesystem;

// Owns one fresh folder for the life of a test. Names given to write and read are relative to it
// and may contain subfolders, but write does not create them.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string of its
        // own.
        std::string tmpl = (fs::temp_directory_path() / "tarvenel-printer-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    // Restores the owner's rights on the top folder, not on those below it, before deleting the
    // tree. The error_code overloads keep a failed cleanup from throwing out of the destructor.
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison.
    std::string read(const std::string& name) const {
        std::ifstream in(path / name);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

const PrinterSettings DEFAULTS{};

struct FileCase {
    const char* label;
    std::optional<std::string> file;  // none: no printer.json
    PrinterSettings expected;
};

// What the complete network cases must load as. The flawed variants of the same file must give
// DEFAULTS, never a mixture of the two.
const PrinterSettings NETWORK58{Paper::mm58, NetworkPrinter{"10.0.0.7"}, false, true};

std::vector<FileCase> file_cases() {
    // A valid connection member, spliced into several cases so that the flaw named by the label is
    // the only thing wrong with the file. Known keys are case-sensitive and may not repeat, even
    // with the same value, while unknown keys are ignored. For "usb" a missing name and a null
    // name load alike.
    const std::string net = R"("connection": {"kind": "network", "address": "10.0.0.7"})";
    return {
        {"missing", std::nullopt, DEFAULTS},
        {"empty object", "{}", DEFAULTS},
        {"only paper", R"({"paper": "mm58"})", DEFAULTS},
        {"capital Paper", R"({"Paper": "mm58", )" + net + R"(, "cut": false, "auto_print": true})", DEFAULTS},
        {"duplicate cut", R"({"paper": "mm58", )" + net + R"(, "cut": false, "cut": false, "auto_print": true})",
         DEFAULTS},
        {"trailing text", R"({"paper": "mm58", )" + net + R"(, "cut": false, "auto_print": true} x)", DEFAULTS},
        {"kind serial", R"({"paper": "mm58", "connection": {"kind": "serial"}, "cut": false, "auto_print": true})",
         DEFAULTS},
        {"network without address",
         R"({"paper": "mm58", "connection": {"kind": "network"}, "cut": false, "auto_print": true})", DEFAULTS},
        {"address not text",
         R"({"paper": "mm58", "connection": {"kind": "network", "address": 7}, "cut": false, "auto_print": true})",
         DEFAULTS},
        {"connection without kind",
         R"({"paper": "mm58", "connection": {"address": "10.0.0.7"}, "cut": false, "auto_print": true})", DEFAULTS},
        {"array form", R"(["mm58", {"kind": "none"}, false, true])", DEFAULTS},
        {"not JSON", "paper=mm58", DEFAULTS},
        {"complete, white space around",
         "\r\n\t {\"paper\": \"mm58\", " + net + ", \"cut\": false, \"auto_print\": true} \n", NETWORK58},
        {"extra members beside the four and inside the connection",
         R"({"paper": "mm58", "connection": {"address": "10.0.0.7", "kind": "network", "port": 1}, "cut": false,
             "auto_print": true, "theme": "dark"})",
         NETWORK58},
        {"usb without name",
         R"({"paper": "mm80", "connection": {"kind": "usb"}, "cut": true, "auto_print": false})",
         {Paper::mm80, InstalledPrinter{std::nullopt}, true, false}},
        {"usb with a null name and a stray address",
         R"({"paper": "mm80", "connection": {"kind": "usb", "name": null, "address": 5}, "cut": true,
             "auto_print": false})",
         {Paper::mm80, InstalledPrinter{std::nullopt}, true, false}},
    };
}

class SettingsFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileTest, LoadsAllOrNothing) {
    TempFolder dir;
    // The "missing" case has no text and leaves the folder empty, which is different from a file
    // that is present but invalid.
    if (GetParam().file) dir.write("printer.json", *GetParam().file);
    EXPECT_EQ(load_printer_settings(dir.path), GetParam().expected);
    // Reading never writes, not even the defaults.
    EXPECT_EQ(fs::exists(dir.path / "printer.json"), GetParam().file.has_value());
}

// Test names may hold only letters, digits and underscores, so other characters in the label
// become underscores: "only paper" gives only_paper. Two labels that differ only in such
// characters would collide.
INSTANTIATE_TEST_SUITE_P(Files, SettingsFileTest, testing::ValuesIn(file_cases()), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.label)) name += std::isalnum(c) ? c : '_';
    return name;
});

TEST(SettingsSave, WritesTheFixedFormAndReadsBackWithSpacesKept) {
    TempFolder dir;
    // Neither level exists yet, so the save has to create both.
    const fs::path folder = dir.path / "new" / "data";
    const PrinterSettings usb{Paper::mm58, InstalledPrinter{std::nullopt}, false, true};
    ASSERT_EQ(save_printer_settings(folder, usb), std::nullopt);
    // Compared byte for byte: two-space indentation, the absent name written as null, and no
    // newline after the last brace.
    EXPECT_EQ(dir.read("new/data/printer.json"), R"({
  "paper": "mm58",
  "connection": {
    "kind": "usb",
    "name": null
  },
  "cut": false,
  "auto_print": true
})");
    // Each kind of connection overwrites the file of the one before. The spaces around the address
    // and the name must survive, so saving and loading may not trim them.
    for (const Connection& c : {Connection{NetworkPrinter{"  printer.lan:9101 "}},
                                Connection{InstalledPrinter{" Front desk "}}, Connection{NoPrinter{}}}) {
        const PrinterSettings s{Paper::mm80, c, true, false};
        ASSERT_EQ(save_printer_settings(folder, s), std::nullopt);
        EXPECT_EQ(load_printer_settings(folder), s);
    }
    // Nothing of the temporary files is left beside the settings.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(SettingsSave, FailuresGiveTheirTexts) {
    TempFolder dir;
    dir.write("plain-file", "x");
    // A regular file stands where a parent folder is needed, so the folder cannot be created. Only
    // the start of the text is compared, since the rest describes the cause.
    const auto not_a_folder = save_printer_settings(dir.path / "plain-file" / "data", PrinterSettings{});
    ASSERT_TRUE(not_a_folder);
    EXPECT_TRUE(not_a_folder->starts_with("cannot create " + (dir.path / "plain-file" / "data").string() + ": "))
        << *not_a_folder;

    // A folder in the way of the file cannot be replaced: the write fails and leaves nothing.
    fs::create_directories(dir.path / "blocked" / "printer.json" / "inside");
    const auto blocked = save_printer_settings(dir.path / "blocked", PrinterSettings{});
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->starts_with("the printer setting could not be saved: ")) << *blocked;
    // The one entry is the printer.json folder itself; a temporary file left behind would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "blocked"), fs::directory_iterator()), 1);

    // Root is not bound by permission bits, so for root the save would succeed and the check is
    // left out.
    if (::geteuid() != 0) {
        fs::create_directories(dir.path / "read-only");
        fs::permissions(dir.path / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        const auto read_only = save_printer_settings(dir.path / "read-only", PrinterSettings{});
        ASSERT_TRUE(read_only);
        EXPECT_EQ(*read_only, "the printer setting could not be saved: Permission denied");
    }
}

TEST(SettingsSave, AReaderNeverSeesAHalfWrittenFile) {
    TempFolder dir;
    // The two settings differ in every compared part except auto_print, and their files differ
    // greatly in length. A truncated or mixed file would load as the defaults or as something
    // else, and so match neither.
    const PrinterSettings a{Paper::mm58, NetworkPrinter{std::string(3000, 'a')}, false, true};
    const PrinterSettings b{Paper::mm80, InstalledPrinter{std::string(50, 'b')}, true, true};
    // The file must exist before the reader starts, because a missing file loads as the defaults
    // and would count as a stray.
    ASSERT_EQ(save_printer_settings(dir.path, a), std::nullopt);
    std::atomic<bool> done{false};
    std::atomic<int> strays{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            const PrinterSettings got = load_printer_settings(dir.path);
            if (got != a && got != b) ++strays;
            ++reads;
        }
    });
    // Starts with b while a is on disk, so each of the 200 saves changes the content under the
    // reader.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(save_printer_settings(dir.path, i % 2 ? a : b), std::nullopt);
    done = true;
    reader.join();
    EXPECT_EQ(strays, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace tarvenel::device
