#pragma once
// A throwaway store for the benchmarks: an embedded PostgreSQL server in a temporary folder, one
// migrated database, and the handlers' state on it. Not durable unless asked (a benchmark of
// writes that the real server makes durable must ask). Dropping it stops the server and removes
// the folder.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "backup/drive.hpp"
#include "core/state.hpp"
#include "db/migrate.hpp"
#include "tarvenel/base/uuid.hpp"
#include "tarvenel/store/embedded_pg.hpp"

namespace tarvenel::bench {

class BenchStore {
  public:
    explicit BenchStore(bool durable = false) {
        std::string folder = (std::filesystem::temp_directory_path() / "tarvenel-bench-XXXXXX").string();
        if (!mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
        folder_ = folder;
        auto settings = store::pg::Settings::defaults();
        settings.installation_dir = folder_ / "postgresql";
        settings.data_dir = folder_ / "database";
        settings.password_file = folder_ / ".pgpass";
        settings.temporary = true;
        settings.durable = durable;
        pg_ = std::make_unique<store::pg::EmbeddedPostgres>(settings);
        pg_->setup();
        pg_->start();
        pg_->create_database("bench");
        auto pool = store::db::Pool::open(pg_->url("bench"));
        store::db::migrate(pool);
        auto config = std::make_shared<store::StoreConfig>();
        config->backup_dir = folder_ / "backups";
        config->database_url = pool.url();
        state_ = std::make_unique<store::AppState>(
            store::AppState{pool, config, std::make_shared<store::backup::DriveSignInSlot>(), nullptr, 0});
    }
    ~BenchStore() {
        state_.reset();
        pg_.reset();
        std::filesystem::remove_all(folder_);
    }
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;

    const store::AppState& state() const { return *state_; }
    store::db::Pool& pool() const { return state_->pool; }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<store::pg::EmbeddedPostgres> pg_;
    std::unique_ptr<store::AppState> state_;
};

// The Mauritian tenant, and its partner, that a bench's stores belong to.
inline void insert_tenant(store::db::Pool& pool, const Uuid& tenant) {
    pool.execute(
        "WITH p AS (INSERT INTO partner (id, code, name, country) VALUES (gen_random_uuid(), 'SELF', 'Bench', 'MU') "
        "RETURNING id) "
        "INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency) "
        "SELECT $1, p.id, 'Bench', 'Bench', 'MU', 'MUR' FROM p",
        {tenant});
}

}  // namespace tarvenel::bench
