// Bills posted to the store server over HTTP, on a throwaway durable database like the real
// server's: one store ("BEN") with eight tills (codes 11 to 18), each with an open shift and a
// session of its own (a session carrying a till code posts only that till's bills), and 40 items
// with a tax class and prices. The ids that the pgbench scripts beside this bench name (the
// cashier, the items, the shifts) are fixed here, and `bench_id()` gives them time-ordered ids
// like the server's own. Prints the port, the sessions' tokens in till order and the database's
// address, then serves the store's API until SIGINT or SIGTERM.
//
//   bench/run_bills.sh

#include <cstdio>
#include <memory>
#include <string>

#include "api/routes.hpp"
#include "bench_signals.hpp"
#include "bench_store.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "identity/session_check.hpp"
#include "tarvenel/store/runtime.hpp"

namespace store = tarvenel::store;
namespace http = tarvenel::store::http;
using tarvenel::Uuid;

namespace {

constexpr int TILLS = 8;
constexpr int FIRST_TILL = 11;
constexpr int ITEMS = 40;

// The fixed ids of the pgbench scripts.
constexpr const char* CASHIER = "0190c0de-0000-7000-8000-000000000001";
std::string item_id(int n) { return fmt::format("0190c0de-0001-7000-8000-{:012}", n); }
std::string shift_id(int till) { return fmt::format("0190c0de-0002-7000-8000-{:012}", till); }

// A new id led by the clock's milliseconds, as the server's version-7 ids are, so that rows the
// scripts write land at the end of their indexes as the server's do; the rest is random.
constexpr const char* ID_FUNCTION = R"(
CREATE FUNCTION bench_id() RETURNS uuid LANGUAGE sql VOLATILE AS $$
  SELECT (lpad(to_hex((extract(epoch FROM clock_timestamp()) * 1000)::bigint), 12, '0') ||
          replace(substr(gen_random_uuid()::text, 15), '-', ''))::uuid $$)";

std::string seed(store::db::Pool& pool) {
    const Uuid tenant = Uuid::v7(), store_id = Uuid::v7(), role = Uuid::v7();
    const Uuid tax_class = Uuid::v7(), price_list = Uuid::v7();
    tarvenel::bench::insert_tenant(pool, tenant);
    pool.execute(
        "INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, 'BEN', 'Bench', 'Indian/Mauritius')",
        {store_id, tenant});
    pool.execute("INSERT INTO role (id, tenant_id, code, name) VALUES ($1, $2, 'cashier', 'Cashier')", {role, tenant});
    pool.execute(
        "INSERT INTO app_user (id, tenant_id, login, display_name, role_id) "
        "VALUES ($1::uuid, $2, 'cashier', 'Bench Cashier', $3)",
        {std::string(CASHIER), tenant, role});

    pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'VAT15')", {tax_class, tenant});
    pool.execute(
        "INSERT INTO tax_rate_version (id, tax_class_id, valid_from, treatment, rate_bps) "
        "VALUES ($1, $2, DATE '2020-01-01', 'standard', 1500)",
        {Uuid::v7(), tax_class});
    pool.execute("INSERT INTO price_list (id, tenant_id, code) VALUES ($1, $2, 'RETAIL')", {price_list, tenant});
    for (int n = 1; n <= ITEMS; ++n) {
        pool.execute(
            "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) VALUES ($1::uuid, $2, $3, $4, $5, 'each')",
            {item_id(n), tenant, fmt::format("BEN-{:04}", n), fmt::format("Bench item {}", n), tax_class});
        pool.execute(
            "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from) "
            "VALUES ($1, $2, $3::uuid, $4, 'MUR', TIMESTAMPTZ '2020-01-01 00:00Z')",
            {Uuid::v7(), price_list, item_id(n), std::int64_t{1150} * n});
    }

    // The store's outbox device, as its first bill would make it.
    pool.execute("INSERT INTO sync_device (id, tenant_id, store_id, kind) VALUES ($1, $2, $3, 'store_server')",
                 {Uuid::v7(), tenant, store_id});
    pool.execute(ID_FUNCTION);

    std::string tokens;
    for (int code = FIRST_TILL; code < FIRST_TILL + TILLS; ++code) {
        const Uuid till = Uuid::v7();
        pool.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, $4, $4)",
                     {till, tenant, store_id, std::to_string(code)});
        pool.execute(
            "INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_id, cashier_name, opening_float_minor, "
            "currency) VALUES ($1::uuid, $2, $3, $4, $5::uuid, 'Bench Cashier', 500000, 'MUR')",
            {shift_id(code), tenant, store_id, till, std::string(CASHIER)});
        const std::string token = "bench-" + Uuid::v7().str();
        pool.execute(
            "INSERT INTO session (id, tenant_id, user_id, token_hash, till_code, expires_at) "
            "VALUES ($1, $2, $3::uuid, $4, $5, now() + interval '1 day')",
            {Uuid::v7(), tenant, std::string(CASHIER), store::identity::token_digest(token), std::to_string(code)});
        tokens += (tokens.empty() ? "" : ",") + token;
    }
    pool.execute("ANALYZE");
    return tokens;
}

}  // namespace

int main() {
    const tarvenel::bench::StopSignals stop;  // before any thread starts

    auto bench_store = std::make_unique<tarvenel::bench::BenchStore>(true);
    auto pool = bench_store->pool();
    const std::string tokens = seed(pool);
    const store::AppState& state = bench_store->state();

    auto& runtime = store::Runtime::shared();
    auto api = http::bind_listener(runtime, "127.0.0.1", 0);
    std::printf("port=%u\ntokens=%s\npg_url=%s\n", http::local_port(*api), tokens.c_str(), pool.url().c_str());
    std::fflush(stdout);
    http::serve_store(runtime, std::move(api), store::api::build_api_router(state));

    stop.wait();
    bench_store.reset();  // stops the server and removes its folders
    std::_Exit(0);
}
