#include "db/migrate.hpp"

#include <unordered_set>

namespace tarvenel::store::db {

namespace {

// A catalogue name as an SQL string literal (the scripts go as one text, which takes no parameters).
std::string quoted(std::string_view name) {
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace

std::vector<std::string> migrate(db::Pool& pool) { return migrate(pool, migrations()); }

std::vector<std::string> migrate(db::Pool& pool, const std::vector<Migration>& catalogue) {
    pool.query(R"(CREATE TABLE IF NOT EXISTS schema_migration (
    name TEXT PRIMARY KEY,
    applied_at TIMESTAMPTZ NOT NULL DEFAULT now()
))");
    std::unordered_set<std::string> done;
    for (const auto& row : pool.query("SELECT name FROM schema_migration")) done.insert(row.get<std::string>(0));

    // Every script due goes to the server in one text, in one round trip, and each still runs in a
    // transaction of its own with the record of its name: the text commits each one and begins the
    // next. The first failure ends the text there; its transaction is left open and rolls back.
    std::vector<std::string> applied;
    std::string scripts;
    for (const auto& m : catalogue) {
        if (done.contains(std::string(m.name))) continue;
        if (!applied.empty()) scripts += "COMMIT;\nBEGIN;\n";
        // A new cluster takes every script at its first start: none waits for its commit to reach
        // the disk. One lost to a crash is not recorded either, and runs again at the next start;
        // the first write after the start that waits for the disk takes them all with it.
        scripts += "SET LOCAL synchronous_commit = off;\n";
        // The line break ends a comment on the script's last line.
        scripts.append(m.sql);
        scripts += "\n;\nINSERT INTO schema_migration (name) VALUES (" + quoted(m.name) + ");\n";
        applied.emplace_back(m.name);
    }
    if (applied.empty()) return applied;
    auto tx = pool.begin();
    tx.batch(scripts);
    tx.commit();
    // The batch moved the schema epoch while its transactions were open; statements prepared by
    // others in the meantime saw the old schema.
    pool.schema_changed();
    return applied;
}

}  // namespace tarvenel::store::db
