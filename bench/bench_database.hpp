/*
 * Brings up a private PostgreSQL server in the constructor, step by step, and hands out a
 * connection pool to its one database. Each step needs the one before it: folder, server,
 * database, pool, migration. The destructor undoes them in reverse, so references from pool() must
 * not outlive the object.
 */
#pragma once
// A throwaway embedded PostgreSQL server for a benchmark: its own temporary folder, one migrated
// database "bench", stopped and removed with the object.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/db.hpp"
#include "db/migrate.hpp"
#include "tarvenel/store/embedded_pg.hpp"

namespace tarvenel::bench {

class BenchDatabase {
  public:
    explicit BenchDatabase(const std::string& stem) {
        folder_ = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        // mkdtemp replaces the six X's in folder_ itself, so the paths below must be built after
        // this call.
        if (!mkdtemp(folder_.data())) throw std::runtime_error("no temporary folder");
        auto settings = store::pg::Settings::defaults();
        settings.installation_dir = std::filesystem::path(folder_) / "postgresql";
        settings.data_dir = std::filesystem::path(folder_) / "database";
        settings.password_file = std::filesystem::path(folder_) / ".pgpass";
        settings.temporary = true;
        settings.durable = false;
        pg_ = std::make_unique<store::pg::EmbeddedPostgres>(settings);
        pg_->setup();
        pg_->start();
        pg_->create_database("bench");
        pool_.emplace(store::db::Pool::open(pg_->url("bench")));
        store::db::migrate(*pool_);
    }
    ~BenchDatabase() {
        // The pool goes first, while the server it connects to still runs.
        pool_.reset();
        pg_.reset();  // stops the server and removes its folders
        std::filesystem::remove_all(folder_);
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    store::db::Pool& pool() { return *pool_; }
    std::filesystem::path folder() const { return folder_; }

  private:
    std::string folder_;
    std::unique_ptr<store::pg::EmbeddedPostgres> pg_;
    // Optional because the pool can be opened only once the server has started and "bench" exists.
    std::optional<store::db::Pool> pool_;
};

}  // namespace tarvenel::bench
