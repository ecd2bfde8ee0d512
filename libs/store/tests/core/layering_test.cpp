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
    {"catalogue", {"identity", "setup"}},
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

// The transport's own rooms: only they include Beast or Asio (through core/asio.hpp), slow to
// compile and kept out of every header a handler includes.
const std::set<std::string> TRANSPORT = {
    "core/asio.hpp",        "core/runtime.cpp",       "http/connection.hpp",    "http/connection.cpp",
    "http/server.cpp",      "http/wire.hpp",          "http/wire.cpp",          "http/body_budget.hpp",
    "http/body_budget.cpp", "http/streamed_body.hpp", "http/streamed_body.cpp", "http/answer.hpp",
    "http/answer.cpp",
};
// The frame's inside: the transport, the dispatcher and what passes between them. A module sees
// the frame through the handler's headers (http/context.hpp, http/body_reader.hpp and the like)
// and the restore's gate and marker through core/restore_gate.hpp; the start may see it all.
const std::set<std::string> FRAME_INSIDE = {
    "http/connection.hpp", "http/dispatch.hpp",    "http/exchange.hpp",      "http/server.hpp", "core/asio.hpp",
    "http/wire.hpp",       "http/body_budget.hpp", "http/streamed_body.hpp", "http/answer.hpp",
};

// A request's statements run on its one connection (Context::db()), handed to the services it
// calls; the state's pool itself is for work that runs off any request. Only these files reach it:
// the start, the dispatcher that gives each request its connection, the nightly tasks, the
// transmission log written in the background, and the restore, which swaps the database under
// every connection.
const std::set<std::string> POOL_USERS = {
    "app/start.cpp",
    "http/dispatch.cpp",
    "backup/backup_task.cpp",
    "backup/drive/nightly.cpp",
    "fiscal/transmissions.cpp",
    "backup/backup.cpp",
};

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

TEST(Layering, BeastAndAsioStayInTheTransportAndModulesOutsideTheFrame) {
    const fs::path src = test::test_path(TARVENEL_STORE_SRC);
    const std::regex include(R"(^\s*#\s*include\s+["<]([^">]+)[">])");
    std::string wrong;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const std::string file = fs::relative(entry.path(), src).string();
        const std::string folder = fs::relative(entry.path(), src).begin()->string();
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string header = m[1].str();
            const bool asio =
                header == "core/asio.hpp" || header.starts_with("boost/asio") || header.starts_with("boost/beast");
            if (asio && !TRANSPORT.count(file)) wrong += file + " includes Beast or Asio: " + line + "\n";
            if (FRAME_INSIDE.count(header) && folder != "http" && !EVERYTHING.count(folder) && !TRANSPORT.count(file)) {
                wrong += file + " reaches into the frame: " + line + "\n";
            }
        }
    }
    EXPECT_EQ(wrong, "");
}

TEST(Layering, RequestsRunOnTheirOwnConnectionAndNoStateHidesBehindAThread) {
    const fs::path src = test::test_path(TARVENEL_STORE_SRC);
    const std::regex pool(R"(\bstate(\(\))?\.pool\b)");
    const std::regex thread_local_state(R"(\bthread_local\b)");
    std::string wrong;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const std::string file = fs::relative(entry.path(), src).string();
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("//") != std::string::npos) line = line.substr(0, line.find("//"));
            if (std::regex_search(line, pool) && !POOL_USERS.count(file)) {
                wrong += file + " takes the pool itself: " + line + "\n";
            }
            if (std::regex_search(line, thread_local_state))
                wrong += file + " keeps thread-local state: " + line + "\n";
        }
    }
    EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace tarvenel::store
