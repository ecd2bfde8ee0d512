#include "db/migrate.hpp"

#include <unordered_set>

namespace tarvenel::store::db {

std::vector<std::string> migrate(db::Pool& pool) { return migrate(pool, migrations()); }

std::vector<std::string> migrate(db::Pool& pool, const std::vector<Migration>& catalogue) {
    pool.query(R"(CREATE TABLE IF NOT EXISTS schema_migration (
    name TEXT PRIMARY KEY,
    applied_at TIMESTAMPTZ NOT NULL DEFAULT now()
))");
    std::unordered_set<std::string> done;
    for (const auto& row : pool.query("SELECT name FROM schema_migration")) done.insert(row.get<std::string>(0));

    std::vector<std::string> applied;
    for (const auto& m : catalogue) {
        if (done.contains(std::string(m.name))) continue;
        auto tx = pool.begin();
        // A new cluster takes every script at its first start: none waits for its commit to reach
        // the disk. One lost to a crash is not recorded either, and runs again at the next start;
        // the first write after the start that waits for the disk takes them all with it.
        tx.query("SET LOCAL synchronous_commit = off");
        tx.batch(m.sql);
        tx.query("INSERT INTO schema_migration (name) VALUES ($1)", {m.name});
        tx.commit();
        applied.emplace_back(m.name);
    }
    // The batches moved the schema epoch while their transactions were open; statements
    // prepared by others in the meantime saw the old schema.
    if (!applied.empty()) pool.schema_changed();
    return applied;
}

}  // namespace tarvenel::store::db
