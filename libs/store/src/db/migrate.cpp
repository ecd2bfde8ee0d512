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
    // A schema without a single script yet (a new cluster's first start) takes them all as one
    // text in one transaction: some sixty round trips and commits fewer in the first start. A
    // failure there undoes the whole; the scripts then run one by one, so that the one that fails
    // is the one thrown and those before it stay applied, as at any other start.
    if (done.empty() && catalogue.size() > 1) {
        std::string script;
        std::vector<std::string> names;
        for (const auto& m : catalogue) {
            script.append(m.sql);
            script.append("\n;\n");  // ends a last statement left open, or one behind a comment
            names.emplace_back(m.name);
        }
        try {
            auto tx = pool.begin();
            tx.query("SET LOCAL synchronous_commit = off");
            tx.batch(script);
            tx.query("INSERT INTO schema_migration (name) SELECT unnest($1::text[])", {names});
            tx.commit();
            pool.schema_changed();
            return names;
        } catch (const DbError&) {
        }
    }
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
