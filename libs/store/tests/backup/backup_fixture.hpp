#pragma once
// A shop with a backup folder of its own, and fake PostgreSQL client programs: shell scripts in a
// folder given as TARVENEL_PG_BIN that record their arguments and environment and write a file
// that starts like a dump.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "core/state.hpp"
#include "pg_fixture.hpp"
#include "shop.hpp"

namespace tarvenel::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The state with its own backup folder and, optionally, its own tools folder.
inline store::AppState with_backup_folder(store::AppState state, const std::filesystem::path& folder,
                                          std::optional<std::filesystem::path> pg_bin = std::nullopt) {
    auto config = std::make_shared<store::StoreConfig>(*state.config);
    config->backup_dir = folder;
    config->pg_bin = std::move(pg_bin);
    state.config = std::move(config);
    return state;
}

// A folder of tools. `dump_body` is what the fake pg_dump writes into its --file (its first
// argument is that path); `restore_body` is the whole fake pg_restore. Each run leaves its
// arguments in args-<tool> and its environment in env-<tool>.
class FakeTools {
  public:
    FakeTools() { std::filesystem::create_directories(dir()); }
    const std::filesystem::path& dir() const { return folder_.path(); }

    void dump(const std::string& body = "printf 'PGDMP-fake' > \"$out\"") {
        write("pg_dump",
              "if [ \"$1\" = --version ]; then echo 'pg_dump (PostgreSQL) 15.99'; exit 0; fi\n"
              "while [ $# -gt 0 ]; do [ \"$1\" = --file ] && out=\"$2\"; shift; done\n" +
                  body + "\n");
    }
    // The real pg_dump behind the recording.
    void real_dump() { write("pg_dump", "exec /usr/bin/pg_dump \"$@\"\n"); }
    void restore(const std::string& body) { write("pg_restore", body + "\n"); }
    void real_restore() { write("pg_restore", "exec /usr/bin/pg_restore \"$@\"\n"); }

    std::string args(const std::string& tool) const { return read_file(dir() / ("args-" + tool)); }
    std::string env(const std::string& tool) const { return read_file(dir() / ("env-" + tool)); }

  private:
    void write(const std::string& tool, const std::string& body) {
        const auto path = dir() / tool;
        std::ofstream(path) << "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args-" << tool
                            << "\"\nenv > \"$d/env-" << tool << "\"\n"
                            << body;
        ::chmod(path.c_str(), 0755);
    }
    TempDir folder_;
};

inline std::set<std::string> folder_names(const std::filesystem::path& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace tarvenel::test
