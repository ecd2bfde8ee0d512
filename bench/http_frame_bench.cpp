// The store server's HTTP frame under load, on a throwaway durable database like the real
// server's, with the API's own router: GET /v1/health, sign-ins for the memory figure, and a
// guarded route of the API that a till asks at every start, GET /v1/tills/BEN/01/open-shift (the
// session check, then the till's open shift, which it has), so that a request pays for the session
// check and one statement of its own. Prints the port, the route's target, the tokens of 64 live
// sessions and their digests (comma-separated) and the database's address; writes the route's two
// statements as a pgbench script to the file named by its argument, DIGEST in the place of the
// session's digest, for pgbench to run beside it. Serves until SIGINT or SIGTERM.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/routes.hpp"
#include "bench_signals.hpp"
#include "bench_store.hpp"
#include "http/server.hpp"
#include "identity/accounts.hpp"
#include "identity/session_check.hpp"
#include "shifts/shifts.hpp"
#include "tarvenel/store/runtime.hpp"

namespace store = tarvenel::store;
namespace http = tarvenel::store::http;
using tarvenel::Uuid;

namespace {

constexpr int SESSIONS = 64;
constexpr std::string_view SIGN_IN_SECRET = "bench-lagoon-4821";

// One tenant with a store BEN and its till 01 in an open shift, a role holding every
// permission, an account, and sessions a day long: tills each have their own, so a load of one
// shared session would only measure its row lock.
struct Seeded {
    Uuid tenant;
    std::string tokens;
    std::string digests;
};

Seeded seed_sessions(store::db::Pool& pool) {
    const Uuid tenant = Uuid::v7(), role = Uuid::v7(), user = Uuid::v7(), shop = Uuid::v7(), till = Uuid::v7();
    tarvenel::bench::insert_tenant(pool, tenant);
    pool.execute("INSERT INTO store (id, tenant_id, code, name, timezone, cash_rounding_unit) "
                 "VALUES ($1, $2, 'BEN', 'Bench', 'Indian/Mauritius', 1)",
                 {shop, tenant});
    pool.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, '01', 'Lane 1')",
                 {till, tenant, shop});
    pool.execute("INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_name, opening_float_minor, currency) "
                 "VALUES ($1, $2, $3, $4, 'Bench', 0, 'MUR')",
                 {Uuid::v7(), tenant, shop, till});
    pool.execute("INSERT INTO role (id, tenant_id, code, name) VALUES ($1, $2, 'owner', 'Owner')", {role, tenant});
    std::vector<std::string> codes;
    for (auto p : store::all_permissions()) codes.emplace_back(store::permission_code(p));
    pool.execute("INSERT INTO role_permission (role_id, permission) SELECT $1, unnest($2::text[])", {role, codes});
    pool.execute(
        "INSERT INTO app_user (id, tenant_id, login, display_name, role_id) VALUES ($1, $2, 'bench', 'Bench', $3)",
        {user, tenant, role});
    // Five staff with a password for the sign-ins whose memory the script reads (each sign-in locks
    // its account's row while it checks the secret, so they are taken in turn).
    const std::string secret_hash = store::identity::hash_secret(SIGN_IN_SECRET);
    for (int i = 1; i <= 5; ++i) {
        pool.execute("INSERT INTO app_user (id, tenant_id, login, display_name, role_id, pin_hash, pin_set_at) "
                     "VALUES ($1, $2, $3, $4, $5, $6, now())",
                     {Uuid::v7(), tenant, fmt::format("staff{}", i), fmt::format("Staff {}", i), role, secret_hash});
    }
    Seeded seeded{tenant, {}, {}};
    for (int i = 0; i < SESSIONS; ++i) {
        const std::string token = "bench-" + Uuid::v7().str();
        const std::string digest = store::identity::token_digest(token);
        pool.execute(
            "INSERT INTO session (id, tenant_id, user_id, token_hash, till_code, expires_at) "
            "VALUES ($1, $2, $3, $4, '01', now() + interval '1 day')",
            {Uuid::v7(), tenant, user, digest});
        seeded.tokens += (i ? "," : "") + token;
        seeded.digests += (i ? "," : "") + digest;
    }
    return seeded;
}

// A statement on one line with its parameters written in, as a pgbench script holds it.
std::string script_line(std::string_view sql, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string line(sql);
    for (const auto& [name, value] : values) {
        for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + value.size())) {
            line.replace(at, name.size(), value);
        }
    }
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line + ";\n";
}

}  // namespace

int main(int argc, char** argv) {
    const tarvenel::bench::StopSignals stop;  // before any thread starts

    auto bench_store = std::make_unique<tarvenel::bench::BenchStore>(true);
    auto pool = bench_store->pool();
    const Seeded seeded = seed_sessions(pool);
    if (argc > 1) {
        std::ofstream(argv[1]) << script_line(store::identity::FIND_LIVE_SESSION, {{"$1", "'DIGEST'"}})
                               << script_line(store::shifts::OPEN_SHIFT_OF_TILL,
                                              {{"$1", "'BEN'"}, {"$2", "'01'"}, {"$3", "'" + seeded.tenant.str() + "'"}});
    }
    const store::AppState& state = bench_store->state();

    auto& runtime = store::Runtime::shared();
    auto api = http::bind_listener(runtime, "127.0.0.1", 0);
    std::printf("port=%u\nguarded_target=/v1/tills/BEN/01/open-shift\ntokens=%s\ndigests=%s\npg_url=%s\n",
                http::local_port(*api), seeded.tokens.c_str(), seeded.digests.c_str(), pool.url().c_str());
    std::fflush(stdout);
    http::serve_store(runtime, std::move(api), store::api::build_api_router(state));

    stop.wait();
    bench_store.reset();  // stops the server and removes its folders
    std::_Exit(0);
}
