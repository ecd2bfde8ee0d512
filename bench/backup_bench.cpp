// A backup taken and restored on a shop of 1,000,000 stock movements, each beside the same work
// done directly: pg_dump with the same arguments; pg_dump of the database, the emptying statement
// and pg_restore --single-transaction. Prints the medians in milliseconds and direct/ours.
//
//   bench/run_backup.sh

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "backup/tools.hpp"
#include "bench_store.hpp"
#include "core/session.hpp"
#include "tarvenel/base/process.hpp"

namespace store = tarvenel::store;
namespace backup = tarvenel::store::backup;
using tarvenel::Uuid;

namespace {

constexpr int ITEMS = 20'000;
constexpr int MOVEMENTS = 1'000'000;
constexpr int RUNS = 3;

void seed(store::db::Pool& pool) {
    const Uuid partner = Uuid::v7(), tenant = Uuid::v7(), shop = Uuid::v7(), tax = Uuid::v7();
    pool.execute("INSERT INTO partner (id, code, name, country) VALUES ($1, 'SELF', 'Bench', 'MU')", {partner});
    pool.execute(
        "INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency) "
        "VALUES ($1, $2, 'Bench', 'Bench', 'MU', 'MUR')",
        {tenant, partner});
    pool.execute("INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, 'A', 'A', 'UTC')",
                 {shop, tenant});
    pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'VAT15')", {tax, tenant});
    pool.execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) "
        "SELECT gen_random_uuid(), $1, 'SKU' || n, 'Item ' || n, $2, 'each' FROM generate_series(1, $3::int) n",
        {tenant, tax, ITEMS});
    pool.execute(R"(
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, occurred_at, recorded_at)
SELECT gen_random_uuid(), $1, $2, i.id, 'sale', 1000 + (n % 7) * 500, 'each', FALSE,
       now() - (n || ' minutes')::interval, now() - (n || ' minutes')::interval
  FROM generate_series(1, $3::int) n
  JOIN LATERAL (SELECT id FROM item WHERE tenant_id = $1 AND sku = 'SKU' || (1 + n % $4::int)) i ON TRUE)",
                 {tenant, shop, MOVEMENTS, ITEMS});
    pool.batch("ANALYZE");
}

double elapsed_ms(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(const char* name, const std::function<void()>& ours, const std::function<void()>& direct) {
    std::vector<double> a, b;
    // Turn about, so that neither side always runs on the caches the other warmed.
    for (int i = 0; i < RUNS; ++i) {
        if (i % 2 == 0) {
            a.push_back(elapsed_ms(ours));
            b.push_back(elapsed_ms(direct));
        } else {
            b.push_back(elapsed_ms(direct));
            a.push_back(elapsed_ms(ours));
        }
    }
    const double x = median(a), y = median(b);
    std::printf("%-8s ours %9.1f ms  direct %9.1f ms  direct/ours %.3f (limit 0.9)\n", name, x, y, y / x);
}

void run_checked(const std::string& program, const std::vector<std::string>& args, const std::string& password) {
    const auto run = tarvenel::process::run(program, args, std::nullopt, {"PGPASSWORD=" + password});
    if (run.start_error || run.exit_code != 0) throw std::runtime_error(program + " failed: " + run.output);
}

}  // namespace

int main() {
    tarvenel::bench::BenchStore bench;
    seed(bench.pool());
    const auto& state = bench.state();
    const auto& config = *state.config;
    const auto address = store::db::split_password(config.database_url);
    const std::string password = address.password.value_or("");
    // Like the take, each direct dump writes a new file.
    int direct_runs = 0;
    auto direct_file = [&] {
        return (config.backup_dir / ("direct-" + std::to_string(++direct_runs) + ".dump")).string();
    };

    compare(
        "take", [&] { backup::take_dump(config, "A", backup::BackupKind::manual); },
        [&] {
            run_checked("pg_dump",
                        {"--format=custom", "--no-owner", "--no-privileges", "--file", direct_file(), address.url},
                        password);
        });

    const auto source = backup::take_dump(config, "A", backup::BackupKind::manual);
    store::Session session;
    session.user_id = Uuid::v7();
    compare(
        "restore", [&] { backup::restore_backup_file(state, session, "A", source.name, source.name); },
        [&] {
            run_checked("pg_dump",
                        {"--format=custom", "--no-owner", "--no-privileges", "--file", direct_file(), address.url},
                        password);
            bench.pool().batch("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
            run_checked("pg_restore",
                        {"--no-owner", "--no-privileges", "--single-transaction", "--dbname", address.url,
                         (config.backup_dir / source.name).string()},
                        password);
        });
    return 0;
}
