// Sign-ins of one account all at once, over the real server on a throwaway durable database: 100
// sign-ins sent together (BENCH_SIGN_INS), first with the right PIN and then with a wrong one,
// while another session asks a guarded route (GET /v1/stores/BEN/documents, which reads the
// database) again and again. Per round: the answers by status (the limit: none 500), the time
// until all are answered, the failures counted on the account (a wrong PIN: exactly the 5 that
// lock it), and the guarded route's answers meanwhile (the limit: all 200) with their median and
// slowest time beside the same route's when the server is idle.
//
//   bench/run_signin.sh            (BENCH_SIGN_INS=100 BENCH_ROUNDS=3)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/routes.hpp"
#include "bench_store.hpp"
#include "bench_timing.hpp"
#include "core/permissions.hpp"
#include "http/server.hpp"
#include "identity/session_check.hpp"
#include "tarvenel/auth/credentials.hpp"
#include "tarvenel/store/runtime.hpp"

namespace store = tarvenel::store;
namespace http = tarvenel::store::http;
using tarvenel::Uuid;
using tarvenel::bench::elapsed_ms;
using tarvenel::bench::median;

namespace {

constexpr const char* PIN = "2580";
constexpr const char* WRONG_PIN = "1357";

// What seed hands on to the rounds: the cashier's id, by which storm resets and reads the failure
// counters, and the owner's token in clear, which guarded_request sends as the Bearer value.
struct Seeded {
    Uuid cashier;
    std::string owner_token;
};

// A store BEN of the bench's tenant, an owner with a live session for the guarded route, and the
// cashier whose PIN is tried, hashed as the account routes hash it.
Seeded seed(store::db::Pool& pool) {
    // The ids are made here rather than by the database, so the inserts below can refer to each
    // other's rows without reading anything back.
    const Uuid tenant = Uuid::v7(), store_id = Uuid::v7(), role = Uuid::v7(), owner = Uuid::v7();
    const Uuid cashier = Uuid::v7();
    tarvenel::bench::insert_tenant(pool, tenant);
    pool.execute(
        "INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, 'BEN', 'Bench', 'Indian/Mauritius')",
        {store_id, tenant});
    pool.execute("INSERT INTO role (id, tenant_id, code, name) VALUES ($1, $2, 'owner', 'Owner')", {role, tenant});
    std::vector<std::string> codes;
    for (auto p : store::all_permissions()) codes.emplace_back(store::permission_code(p));
    // The codes travel as one text[] parameter and unnest turns them into one row per permission.
    pool.execute("INSERT INTO role_permission (role_id, permission) SELECT $1, unnest($2::text[])", {role, codes});
    // Both users share tenant $3 and role $4. The owner has no PIN hash because the bench only
    // enters as the owner through the session below.
    pool.execute(
        "INSERT INTO app_user (id, tenant_id, login, display_name, role_id, pin_hash) VALUES "
        "($1, $3, 'owner', 'Owner', $4, NULL), ($2, $3, 'anna', 'Anna', $4, $5)",
        {owner, cashier, tenant, role, tarvenel::auth::hash_secret(PIN)});
    const std::string token = "bench-" + Uuid::v7().str();
    // The row holds only the digest of the token; the clear text exists nowhere but in the
    // returned Seeded.
    pool.execute(
        "INSERT INTO session (id, tenant_id, user_id, token_hash, expires_at) "
        "VALUES ($1, $2, $3, $4, now() + interval '1 day')",
        {Uuid::v7(), tenant, owner, store::identity::token_digest(token)});
    return {cashier, token};
}

// One request over a fresh loopback connection; the status of the answer, 0 when there was none.
int request(std::uint16_t port, const std::string& head_and_body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    // A failed connect or a send that takes only part of the request skips the reading, so the
    // status stays 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, head_and_body.data(), head_and_body.size(), 0) == static_cast<ssize_t>(head_and_body.size())) {
        std::string answer;
        char buffer[8192];
        // Reads until the server closes the connection or an error ends it. Both request builders
        // therefore send Connection: close; on a connection kept open this loop would go on
        // waiting after the full answer.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        // In "HTTP/1.1 200 OK" the status starts after 9 characters, so substr(9, 3) gives "200";
        // the length check makes sure all three digits are there.
        if (answer.starts_with("HTTP/1.1 ") && answer.size() >= 12) status = std::atoi(answer.substr(9, 3).c_str());
    }
    ::close(fd);
    return status;
}

// The PIN is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
// Content-Length is taken from the finished body and follows the PIN's length.
std::string sign_in_request(const std::string& pin) {
    const std::string body = R"({"store_code":"BEN","identifier":"anna","password":")" + pin + "\"}";
    return "POST /v1/auth/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string guarded_request(const std::string& token) {
    return "GET /v1/stores/BEN/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nConnection: close\r\n\r\n";
}

// The fallback applies only when the variable is unset. A set value is raised to at least 1, so
// "0" or a text that is no number gives 1.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

struct Round {
    // Key 0 counts the requests that got no readable answer.
    std::map<int, int> statuses;  // sign-in answers by status
    double all_answered_ms = 0;
    std::int32_t failures = 0;
    int guarded = 0, guarded_ok = 0;
    double guarded_median_ms = 0, guarded_slowest_ms = 0;
};

// Runs one round: each sign-in has its own thread, held at a gate until all exist, while the
// calling thread sends the guarded requests one after another until the last sign-in is done.
Round storm(store::db::Pool& pool, std::uint16_t port, const Seeded& seeded, const std::string& pin, int sign_ins) {
    // Clears the failures and the lock left by the round before, so every round starts from an
    // unlocked account with a count of 0.
    pool.execute("UPDATE app_user SET failed_attempts = 0, first_failure_at = NULL, locked_until = NULL WHERE id = $1",
                 {seeded.cashier});
    Round round;
    // Sized up front with one slot per thread: each thread writes only its own element, so no lock
    // is needed.
    std::vector<int> answers(static_cast<std::size_t>(sign_ins));
    // running starts at the full number instead of being counted up, so the guarded loop cannot
    // end before the threads have begun.
    std::atomic<int> ready{0}, running{sign_ins};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const std::string attempt = sign_in_request(pin);
    for (int i = 0; i < sign_ins; ++i) {
        // i is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads, which are joined before storm returns.
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) std::this_thread::yield();
            answers[static_cast<std::size_t>(i)] = request(port, attempt);
            --running;
        });
    }
    while (ready < sign_ins) std::this_thread::yield();
    // Taken once every thread waits at the gate, so creating the threads is not part of the
    // measured time.
    const auto start = tarvenel::bench::Clock::now();
    go = true;
    std::vector<double> guarded;
    const std::string ask = guarded_request(seeded.owner_token);
    while (running > 0) {
        int status = 0;
        guarded.push_back(elapsed_ms([&] { status = request(port, ask); }));
        round.guarded_ok += status == 200;
    }
    for (auto& t : threads) t.join();
    round.all_answered_ms = std::chrono::duration<double, std::milli>(tarvenel::bench::Clock::now() - start).count();
    // The joins above make the answers complete and safe to read here.
    for (int a : answers) ++round.statuses[a];
    round.failures =
        pool.query_one("SELECT failed_attempts FROM app_user WHERE id = $1", {seeded.cashier}).get<std::int32_t>(0);
    round.guarded = static_cast<int>(guarded.size());
    // With no guarded request made, max_element would return end(), which must not be
    // dereferenced; the figures then stay 0.
    if (!guarded.empty()) {
        round.guarded_median_ms = median(guarded);
        round.guarded_slowest_ms = *std::max_element(guarded.begin(), guarded.end());
    }
    return round;
}

}  // namespace

int main() {
    const int sign_ins = env_int("BENCH_SIGN_INS", 100);
    const int rounds = env_int("BENCH_ROUNDS", 3);

    auto bench_store = std::make_unique<tarvenel::bench::BenchStore>(true);
    auto pool = bench_store->pool();
    const Seeded seeded = seed(pool);
    const store::AppState& state = bench_store->state();

    auto& runtime = store::Runtime::shared();
    // Port 0 lets the system pick a free port, which local_port then reads back for the requests.
    auto listener = http::bind_listener(runtime, "127.0.0.1", 0);
    const std::uint16_t port = http::local_port(*listener);
    http::serve_store(runtime, std::move(listener), store::api::build_api_router(state));

    const std::string ask = guarded_request(seeded.owner_token);
    // One untimed request first, so the cost of the very first call stays out of the idle median.
    request(port, ask);
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(elapsed_ms([&] { request(port, ask); }));
    const double idle_ms = median(idle);
    std::printf("%d sign-ins of one account at once, %d rounds each; guarded route idle: %.2f ms\n", sign_ins, rounds,
                idle_ms);
    std::printf("%-10s %6s %6s %6s %6s %10s %9s %9s %9s %9s %9s\n", "PIN", "200", "400", "500", "other", "all in ms",
                "failures", "guarded", "g. ok", "g. med", "g. max");
    int five_hundreds = 0, guarded_failed = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const std::string pin : {PIN, WRONG_PIN}) {
            Round round = storm(pool, port, seeded, pin, sign_ins);
            // Whatever is none of the three statuses, including 0 for no answer: of 100 sign-ins
            // with 90 times 200 and 4 times 400, other is 6. Looking up an absent status adds it
            // to the map as 0.
            const int other = sign_ins - round.statuses[200] - round.statuses[400] - round.statuses[500];
            five_hundreds += round.statuses[500];
            guarded_failed += round.guarded - round.guarded_ok;
            std::printf("%-10s %6d %6d %6d %6d %10.0f %9d %9d %9d %9.1f %9.1f\n", pin == PIN ? "right" : "wrong",
                        round.statuses[200], round.statuses[400], round.statuses[500], other, round.all_answered_ms,
                        round.failures, round.guarded, round.guarded_ok, round.guarded_median_ms,
                        round.guarded_slowest_ms);
            std::fflush(stdout);
        }
    }
    std::printf(
        "limits: no sign-in answered 500 (%d were), every guarded request answered 200 (%d were not); "
        "a wrong PIN counts exactly 5 failures\n",
        five_hundreds, guarded_failed);
    // _Exit runs no destructors, so the store has to be destroyed by hand before it.
    bench_store.reset();
    // The exit status depends on these two counts alone; the failures counted on the account are
    // only printed.
    std::_Exit(five_hundreds == 0 && guarded_failed == 0 ? 0 : 1);
}
