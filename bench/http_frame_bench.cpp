// The store server's HTTP frame under load, on a throwaway durable database like the real
// server's: the API's router (for GET /v1/health, and sign-ins for the memory figure) and a router
// of one guarded route in the session group (GET /bench/who), so that a request pays for the
// session check and nothing else. Prints the ports, the tokens of 64 live sessions and their
// digests (comma-separated) and the database's address; writes the session check's statement to
// the file named by its argument, for pgbench to run beside it. Serves until SIGINT or SIGTERM.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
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

http::Reply who(http::Context& ctx) {
    return http::Reply::json(nlohmann::ordered_json{{"display_name", ctx.session().display_name}});
}

const http::Route BENCH_ROUTES[] = {
    {http::Method::GET, "/bench/who", http::Group::session, "who", &who, http::Body::none},
};

constexpr int SESSIONS = 64;

// One tenant, a role holding every permission, an account, and sessions a day long: tills
// each have their own, so a load of one shared session would only measure its row lock.
struct Seeded {
    std::string tokens;
    std::string digests;
};

Seeded seed_sessions(store::db::Pool& pool) {
    const Uuid tenant = Uuid::v7(), role = Uuid::v7(), user = Uuid::v7();
    tarvenel::bench::insert_tenant(pool, tenant);
    pool.execute("INSERT INTO role (id, tenant_id, code, name) VALUES ($1, $2, 'owner', 'Owner')", {role, tenant});
    std::vector<std::string> codes;
    for (auto p : store::all_permissions()) codes.emplace_back(store::permission_code(p));
    pool.execute("INSERT INTO role_permission (role_id, permission) SELECT $1, unnest($2::text[])", {role, codes});
    pool.execute(
        "INSERT INTO app_user (id, tenant_id, login, display_name, role_id) VALUES ($1, $2, 'bench', 'Bench', $3)",
        {user, tenant, role});
    Seeded seeded;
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

}  // namespace

int main(int argc, char** argv) {
    const tarvenel::bench::StopSignals stop;  // before any thread starts

    auto bench_store = std::make_unique<tarvenel::bench::BenchStore>(true);
    auto pool = bench_store->pool();
    const Seeded seeded = seed_sessions(pool);
    if (argc > 1) std::ofstream(argv[1]) << store::identity::FIND_LIVE_SESSION;
    const store::AppState& state = bench_store->state();

    auto& runtime = store::Runtime::shared();
    auto api = http::bind_listener(runtime, "127.0.0.1", 0);
    auto guarded = http::bind_listener(runtime, "127.0.0.1", 0);
    std::printf("health_port=%u\nguarded_port=%u\ntokens=%s\ndigests=%s\npg_url=%s\n", http::local_port(*api),
                http::local_port(*guarded), seeded.tokens.c_str(), seeded.digests.c_str(), pool.url().c_str());
    std::fflush(stdout);
    http::serve_store(runtime, std::move(api), store::api::build_api_router(state));
    http::serve_store(runtime, std::move(guarded),
                      http::build_router(state, BENCH_ROUTES, &store::identity::require_session));

    stop.wait();
    bench_store.reset();  // stops the server and removes its folders
    std::_Exit(0);
}
