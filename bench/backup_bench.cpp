// A backup taken and restored over the real HTTP server on a shop of 1,000,000 stock movements
// and 365,000 bills, each beside the same work done directly: pg_dump with the same arguments;
// pg_dump of the database, the emptying statement and pg_restore --single-transaction. Prints
// the medians in milliseconds and direct/route.
//
//   bench/run_backup.sh

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "bench_store.hpp"
#include "bench_timing.hpp"
#include "http/server.hpp"
#include "setup/setup.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/store/runtime.hpp"

namespace store = tarvenel::store;
namespace http = tarvenel::store::http;
namespace fs = std::filesystem;

namespace {

using tarvenel::bench::elapsed_ms;
using tarvenel::bench::median;

// The bill lines write 20000 out in their SQL for the item's name, so the two must change
// together.
constexpr int ITEMS = 20'000;
constexpr int MOVEMENTS = 1'000'000;
constexpr int BILLS = 365'000;
// Each side is timed three times, so its median is the middle time and a single slow run does not
// count.
constexpr int RUNS = 3;
// Names the shop in the set-up, in the sign-in and in the path of the backup routes, which have to
// agree.
constexpr const char* STORE = "B1";

// The shop through the real set-up, then its ledger and its bills set-based in SQL: one bill a
// day's worth of minutes apart, each with one taxed line and a cash tender.
void seed(store::db::Pool& pool) {
    // The set-up makes the tenant, store, till and user rows that the query below reads back;
    // their ids go into the rows written after it.
    store::setup::FreshShop shop;
    shop.legal_name = "Bench Trading Ltd";
    shop.store_name = "Bench";
    shop.store_code = STORE;
    shop.address = {"1 Rue du Port", "", "Mahebourg", "50801"};
    shop.phone = "+230 631 0000";
    shop.email = "bench@example.mu";
    shop.owner = {"owner", "Bench Owner", "sunrise2024"};
    store::setup::provision_fresh_shop(pool, shop);
    const auto row = pool.query_one(
        "SELECT s.tenant_id, s.id, t.id, u.id FROM store s JOIN till t ON t.store_id = s.id "
        "JOIN app_user u ON u.tenant_id = s.tenant_id WHERE s.code = $1 LIMIT 1",
        {std::string_view(STORE)});
    const auto tenant = row.get<tarvenel::Uuid>(0), shop_id = row.get<tarvenel::Uuid>(1),
               till = row.get<tarvenel::Uuid>(2), cashier = row.get<tarvenel::Uuid>(3);
    // Made here and not by the database, because the items below need the same id.
    const auto tax = tarvenel::Uuid::v7();
    pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'BENCH15')", {tax, tenant});
    // The SKUs run from SKU1 to SKU20000. The statements below find the items again by that
    // prefix, so it must not change alone.
    pool.execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) "
        "SELECT gen_random_uuid(), $1, 'SKU' || n, 'Item ' || n, $2, 'each' FROM generate_series(1, $3::int) n",
        {tenant, tax, ITEMS});
    // Movements go through the items in turn; the 1 is added because arrays in PostgreSQL start at
    // 1. Quantities cycle in seven steps from 1000 to 4000. The times go back one minute per row,
    // so a million rows cover about 694 days.
    pool.execute(R"(
WITH items AS (SELECT array_agg(id) AS ids FROM item WHERE tenant_id = $1 AND sku LIKE 'SKU%')
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative, occurred_at, recorded_at)
SELECT gen_random_uuid(), $1, $2, items.ids[1 + n % array_length(items.ids, 1)], 'sale', 1000 + (n % 7) * 500,
       'each', FALSE, now() - (n || ' minutes')::interval, now() - (n || ' minutes')::interval
  FROM generate_series(1, $3::int) n, items)",
                 {tenant, shop_id, MOVEMENTS});
    // One statement writes the bills, lines, taxes and tenders, so that all parts of a bill share
    // the id drawn once in `b`. The inserts inside WITH run even where nothing reads them. The
    // amounts agree across the tables: for n = 7 the taxable part is 10007, the tax 1500, and the
    // gross, payable and tendered sums 11507.
    pool.execute(R"(
WITH b AS (SELECT n, gen_random_uuid() AS id, now() - (n || ' minutes')::interval AS at
             FROM generate_series(1, $5::int) n),
items AS (SELECT array_agg(id) AS ids FROM item WHERE tenant_id = $1 AND sku LIKE 'SKU%'),
docs AS (
    INSERT INTO sale_document (id, tenant_id, store_id, till_id, cashier_id, kind, number, fiscal_year, issued_at,
                               currency, taxable_minor, tax_minor, gross_minor, round_off_minor, payable_minor,
                               settled_at)
    SELECT id, $1, $2, $3, $4, 'tax_invoice', 'B' || lpad(n::text, 8, '0'), '25', at, 'MUR',
           10000 + n % 100, 1500, 11500 + n % 100, 0, 11500 + n % 100, at
      FROM b),
lines AS (
    INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                           discount_minor, taxable_minor, tax_minor, gross_minor)
    SELECT gen_random_uuid(), b.id, 1, items.ids[1 + b.n % array_length(items.ids, 1)], 'Item ' || b.n % 20000,
           1000, 'each', 10000 + b.n % 100, 0, 10000 + b.n % 100, 1500, 11500 + b.n % 100
      FROM b, items
    RETURNING id),
taxes AS (INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor) SELECT id, 'VAT', 1500, 1500 FROM lines)
INSERT INTO tender (id, document_id, method, amount_minor, currency, captured_at)
SELECT gen_random_uuid(), id, 'cash', 11500 + n % 100, 'MUR', at FROM b)",
                 {tenant, shop_id, till, cashier, BILLS});
    // Every file of the runs stays until the bench removes it.
    pool.batch("INSERT INTO backup_policy (enabled, hour, keep) VALUES (TRUE, 22, 365); ANALYZE;");
}

struct Answer {
    int status = 0;
    std::string body;
};

// One request over a fresh connection, read to its end.
Answer request(uint16_t port, const std::string& method, const std::string& target, const std::string& token,
               const std::string& body = {}) {
    // Asks the server to close the connection, so the end of the answer is the end of the stream
    // and no length or chunk has to be parsed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Only the sign-in goes without a token, since it is the call that fetches one.
    if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The request must go out in a single write; a shorter one counts as a failure and is not
    // continued.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
    std::string answer;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const auto head_end = answer.find("\r\n\r\n");
    // `HTTP/1.1 200` is 12 characters long, so a shorter answer holds no full status. The three
    // digits start at position 9.
    if (answer.size() < 12 || head_end == std::string::npos) throw std::runtime_error("no answer");
    return {std::stoi(answer.substr(9, 3)), answer.substr(head_end + 4)};
}

// Checks the status before parsing, so a refusal is reported with the server's own text. Throwing
// ends the bench, since a failed step would make its times meaningless.
nlohmann::json expect(const Answer& a, int status, const char* what) {
    if (a.status != status) throw std::runtime_error(std::string(what) + ": " + a.body);
    return nlohmann::json::parse(a.body);
}

// `tidy` runs after each side, outside the time: it removes what the run wrote.
void compare(const char* name, const std::function<void()>& route, const std::function<void()>& direct,
             const std::function<void()>& tidy) {
    // `a` collects the times of the route and `b` those of the direct work.
    std::vector<double> a, b;
    // Turn about, so that neither side always runs on the caches the other warmed.
    for (int i = 0; i < RUNS; ++i) {
        for (int side = 0; side < 2; ++side) {
            // True for the route's turn. In runs 0 and 2 the route goes first, in run 1 the direct
            // side does.
            if ((side == 0) == (i % 2 == 0)) {
                a.push_back(elapsed_ms(route));
            } else {
                b.push_back(elapsed_ms(direct));
            }
            // Runs after each side and not once per round, so that neither starts with the other's
            // files on the disk.
            tidy();
        }
    }
    const double x = median(a), y = median(b);
    // The ratio is the direct time over the route's: 80 ms direct against 100 ms by the route
    // gives 0.800, and a value below 1 means that the route is slower. The limit is only printed;
    // nothing here compares against it.
    std::printf("%-8s route %9.1f ms  direct %9.1f ms  direct/route %.3f (limit 0.9)\n", name, x, y, y / x);
    // Needed because main leaves through _Exit, which does not write out what the stream still
    // holds.
    std::fflush(stdout);
}

// The password goes through the environment, where the PostgreSQL tools look for it, and so stays
// out of the argument list. A program that can't be started and one that ends with an error both
// throw.
void run_checked(const std::string& program, const std::vector<std::string>& args, const std::string& password) {
    const auto run = tarvenel::process::run(program, args, std::nullopt, {"PGPASSWORD=" + password});
    if (run.start_error || run.exit_code != 0) throw std::runtime_error(program + " failed: " + run.output);
}

}  // namespace

int main() {
    // Held by pointer so that main can destroy it at a chosen moment, before it leaves without
    // running destructors.
    auto bench = std::make_unique<tarvenel::bench::BenchStore>();
    const auto seed_ms = elapsed_ms([&] { seed(bench->pool()); });
    std::printf("seeded %d stock movements and %d bills in %.1f s\n", MOVEMENTS, BILLS, seed_ms / 1000);
    const auto& state = bench->state();
    const auto& config = *state.config;
    // The tools get the URL as an argument and the password by the environment, so the two are
    // needed apart.
    const auto address = store::db::split_password(config.database_url);
    const std::string password = address.password.value_or("");

    auto& runtime = store::Runtime::shared();
    // Port 0 lets the system choose a free one; the number is read back before the listener is
    // handed to the server.
    auto api = http::bind_listener(runtime, "127.0.0.1", 0);
    const uint16_t port = http::local_port(*api);
    http::serve_store(runtime, std::move(api), store::api::build_api_router(state));
    const std::string token = expect(
        request(port, "POST", "/v1/auth/sign-in", "",
                nlohmann::json{{"store_code", STORE}, {"identifier", "owner"}, {"password", "sunrise2024"}}.dump()),
        200, "sign-in")["token"];

    const std::string backups = std::string("/v1/stores/") + STORE + "/backups";
    // The direct side writes beside the folder, so that the take's pruning never sees its files.
    const fs::path direct_dir = config.backup_dir.parent_path() / "direct";
    fs::create_directories(direct_dir);
    const fs::path direct_file = direct_dir / "direct.dump";
    // The server picks the names of its backups, so each route run adds the name from its reply
    // here for the tidying.
    std::vector<fs::path> written;
    // The list is emptied along with the files, so a later call does not go over the same names
    // again.
    auto tidy = [&] {
        for (const auto& p : written) fs::remove(p);
        written.clear();
        fs::remove(direct_file);
    };
    // Serves both comparisons: it is the whole direct side of the take and the first step of the
    // direct restore. Each run writes to the same file, which the tidying removes.
    auto dump_directly = [&] {
        run_checked("pg_dump",
                    {"--format=custom", "--no-owner", "--no-privileges", "--file", direct_file.string(), address.url},
                    password);
    };

    compare(
        "take",
        [&] {
            const auto file = expect(request(port, "POST", backups, token), 201, "take");
            written.push_back(config.backup_dir / file["name"].get<std::string>());
        },
        dump_directly, tidy);

    // This backup is taken outside the timing and kept off the list of written files, because
    // every restore below reads it.
    const std::string source = expect(request(port, "POST", backups, token), 201, "take")["name"];
    std::printf("backup of %.1f MB\n", static_cast<double>(fs::file_size(config.backup_dir / source)) / 1e6);
    // The restore request has to name the backup in its body as well as in the path.
    const std::string confirm = nlohmann::json{{"confirm", source}}.dump();
    compare(
        "restore",
        [&] {
            // The route answers with the name of a safety backup, which is another file to tidy.
            // The direct side takes a dump of its own first, so that both do the same work.
            const auto outcome =
                expect(request(port, "POST", backups + "/" + source + "/restore", token, confirm), 200, "restore");
            written.push_back(config.backup_dir / outcome["safety"].get<std::string>());
        },
        [&] {
            dump_directly();
            // The restore creates the tables anew, so the old ones have to be gone first. Like the
            // dump, this is inside the measured time.
            bench->pool().batch("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
            run_checked("pg_restore",
                        {"--no-owner", "--no-privileges", "--single-transaction", "--dbname", address.url,
                         (config.backup_dir / source).string()},
                        password);
        },
        tidy);
    // Must come before _Exit, which runs no destructors and would skip the store's own clean-up.
    bench.reset();
    std::_Exit(0);
}
