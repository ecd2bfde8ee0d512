// The store's folders depend on each other one way only: every #include of one folder's header
// from another folder's file is checked against the table of allowed edges below, so that a
// header included against the layering fails here rather than in a review.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "test_path.hpp"

namespace tarvenel::store {
namespace {

namespace fs = std::filesystem;

// The frame: db at the bottom, core on db, http on core; pg and api and app at the edges.
const std::set<std::string> FRAME = {"core", "db", "http"};

// Beyond the frame, which folders a folder may include. A module includes the frame and the
// modules named here; api (the route table) and app (the start) may include every folder.
const std::map<std::string, std::set<std::string>> ALLOWED = {
    {"db", {}},
    {"core", {"db"}},
    {"http", {"core", "db"}},
    {"pg", {"db"}},
    {"audit", {}},
    {"backup", {}},
    {"catalogue", {"setup"}},
    {"fiscal", {}},
    {"identity", {"audit"}},
    {"ledger", {"setup"}},
    {"parties", {}},
    {"printing", {}},
    {"purchasing", {"parties", "setup", "stock"}},
    {"reports", {}},
    {"sales", {"fiscal", "parties", "stock"}},
    {"setup", {"audit", "identity"}},
    {"shifts", {}},
    {"stock", {}},
};
const std::set<std::string> EVERYTHING = {"api", "app"};

bool allowed(const std::string& from, const std::string& to) {
    if (from == to || EVERYTHING.count(from)) return true;
    const auto row = ALLOWED.find(from);
    if (row == ALLOWED.end()) return false;
    if (row->second.count(to)) return true;
    // Modules stand on the whole frame; the frame's own folders only on what their row names.
    return !FRAME.count(from) && from != "pg" && FRAME.count(to);
}

TEST(Layering, TheTableRefusesTheArrowsBackUp) {
    const struct {
        const char* from;
        const char* to;
        bool ok;
    } cases[] = {
        {"sales", "http", true},    {"sales", "stock", true},     {"api", "sales", true},    {"http", "core", true},
        {"core", "backup", false},  {"core", "http", false},      {"db", "core", false},     {"http", "api", false},
        {"backup", "setup", false}, {"identity", "setup", false}, {"stock", "sales", false}, {"pg", "http", false},
        {"setup", "backup", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(c.from, c.to), c.ok) << c.from << " -> " << c.to;
}

TEST(Layering, EveryIncludeBetweenFoldersIsAnAllowedEdge) {
    const fs::path src = test::test_path(TARVENEL_STORE_SRC);
    const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/)");
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(src)) {
        if (entry.is_directory()) folders.insert(entry.path().filename().string());
    }
    int files = 0;
    std::string wrong;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        ++files;
        const std::string from = fs::relative(entry.path(), src).begin()->string();
        EXPECT_TRUE(ALLOWED.count(from) || EVERYTHING.count(from)) << "a folder the table does not know: " << from;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include) || !folders.count(m[1].str())) continue;
            if (!allowed(from, m[1].str())) {
                wrong += fs::relative(entry.path(), src).string() + ": " + line + "\n";
            }
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace tarvenel::store
