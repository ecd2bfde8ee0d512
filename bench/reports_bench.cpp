// The reports, the documents list, the dashboard and the lanes on a store's history of 1,000 bills a
// day (BENCH_YEARS years, 3 by default): per route and period, the median of warm HTTP answers
// beside the same statements run alone in-process on the same database in the same run, and
// their ratio, and the ratio to the route's target. The history-wide figures (documents without an
// IRN, low stock), kept as the history is written, are timed apart beside the statements that sum
// them from the history.
//
// With BENCH_BESIDE_YEARS naming a shorter history (1, say), a second store with that history is
// seeded on a database of its own and served beside the first, and every route and period is then
// asked of both in turn, in the same run: the longer history's median over the shorter's shows
// whether a report costs its period (goal <= 1.2) or the history before it.
//
//   bench/run_reports.sh        (BENCH_YEARS=3 BENCH_RUNS=10 BENCH_BESIDE_YEARS)
//
// With BENCH_HOLD set it seeds, prints the database's address for psql and waits until its
// standard input closes, so plans can be studied on the seeded history; then it times as usual.
// With BENCH_SERVE set it seeds, serves the routes on loopback, prints "port=", "token=" and
// "store=" lines and answers until its standard input closes, timing nothing itself: the
// reports screen's benchmark (bench/run_web_reports.sh) drives the interface against it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "bench_pin.hpp"
#include "bench_store.hpp"
#include "bench_timing.hpp"
#include "core/permissions.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "identity/session_check.hpp"
#include "reports/reports.hpp"
#include "tarvenel/store/runtime.hpp"

namespace store = tarvenel::store;
namespace http = tarvenel::store::http;
namespace reports = tarvenel::store::reports;
using tarvenel::CalendarDate;
using tarvenel::Uuid;

namespace {

using tarvenel::bench::Clock;
using tarvenel::bench::elapsed_ms;
using tarvenel::bench::median;

constexpr int BILLS_PER_DAY = 1000;

// Ids made of the row's time and a sequence, as version-7 ids are: rows written together sit
// together in the indexes, as they do in a shop.
constexpr const char* ID_FUNCTION = R"(
CREATE FUNCTION bench_id(ts timestamptz, tag int, n bigint) RETURNS uuid LANGUAGE sql IMMUTABLE AS $$
  SELECT (lpad(to_hex((extract(epoch FROM ts) * 1000)::bigint), 12, '0') || '7' || lpad(to_hex(tag), 3, '0') ||
          '8' || lpad(to_hex(n), 15, '0'))::uuid $$)";

// $1 tenant, $2 store, $3 documents, $4 per day, $5 first day (UTC midnight). Half a day of trade,
// from 08:00 UTC; 2% credit notes and some debit notes naming the bill before them, proformas
// and training documents; one cashier in 23 unrecorded.
constexpr const char* DOCUMENTS = R"(
INSERT INTO sale_document (id, tenant_id, store_id, till_id, cashier_id, kind, number, fiscal_year, issued_at,
                           reverses_id, currency, taxable_minor, tax_minor, gross_minor, payable_minor)
SELECT bench_id(g.ts, 0, g.n), $1, $2,
       (ARRAY(SELECT id FROM till WHERE store_id = $2 ORDER BY code))[1 + (g.n % 4)::int],
       CASE WHEN g.n % 23 <> 0 THEN (ARRAY(SELECT id FROM app_user WHERE tenant_id = $1 ORDER BY login))[1 + (g.n % 8)::int] END,
       CASE WHEN g.n % 50 = 7 THEN 'credit_note' WHEN g.n % 200 = 11 THEN 'debit_note'
            WHEN g.n % 300 = 13 THEN 'proforma' WHEN g.n % 500 = 17 THEN 'training' ELSE 'tax_invoice' END,
       'B' || g.n, '24', g.ts,
       CASE WHEN g.n % 50 = 7 OR g.n % 200 = 11 THEN bench_id(g.prev, 0, g.n - 1) END,
       'MUR', 6000, 900, 6900, 6900
  FROM (SELECT n, $5::timestamptz + (n / $4::int) * interval '1 day' + interval '8 hours'
                  + (n % $4::int) * (interval '12 hours' / $4::int) AS ts,
               $5::timestamptz + ((n - 1) / $4::int) * interval '1 day' + interval '8 hours'
                  + ((n - 1) % $4::int) * (interval '12 hours' / $4::int) AS prev
          FROM generate_series(0, $3::bigint - 1) n) g)";

constexpr const char* LINES = R"(
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                       taxable_minor, tax_minor, gross_minor)
SELECT bench_id(d.issued_at, 1, substr(d.number, 2)::bigint * 3 + k), d.id, k + 1,
       (ARRAY(SELECT id FROM item WHERE tenant_id = $1 ORDER BY substr(sku, 4)::int))
           [1 + ((substr(d.number, 2)::bigint * 7 + k) % 2000)::int],
       'line', 1000, 'each', (k + 1) * 1150, (k + 1) * 1000, (k + 1) * 150, (k + 1) * 1150
  FROM sale_document d CROSS JOIN generate_series(0, 2) k)";

// VAT on every line, a levy beside it on the first line of every other bill.
constexpr const char* LINE_TAXES = R"(
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
SELECT l.id, 'VAT', 1500, l.tax_minor FROM sale_line l;
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
SELECT l.id, 'LEVY', 100, 0 FROM sale_line l JOIN sale_document d ON d.id = l.document_id
 WHERE l.line_no = 1 AND substr(d.number, 2)::bigint % 2 = 0;
INSERT INTO tender (id, document_id, method, amount_minor, currency)
SELECT bench_id(d.issued_at, 2, substr(d.number, 2)::bigint * 2), d.id,
       CASE WHEN substr(d.number, 2)::bigint % 3 = 0 THEN 'card' ELSE 'cash' END,
       CASE WHEN substr(d.number, 2)::bigint % 5 = 0 THEN 4000 ELSE 6900 END, 'MUR'
  FROM sale_document d;
INSERT INTO tender (id, document_id, method, amount_minor, currency)
SELECT bench_id(d.issued_at, 2, substr(d.number, 2)::bigint * 2 + 1), d.id, 'upi', 2900, 'MUR'
  FROM sale_document d WHERE substr(d.number, 2)::bigint % 5 = 0;
INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, issued_at, authority_ref)
SELECT d.id, d.tenant_id, 'MU', CASE WHEN substr(d.number, 2)::bigint % 40 = 0 THEN 'pending' ELSE 'acked' END,
       '{}', 'h' || d.number, d.issued_at,
       CASE WHEN substr(d.number, 2)::bigint % 40 <> 0 THEN 'IRN' || d.number END
  FROM sale_document d WHERE substr(d.number, 2)::bigint % 20 <> 10)";

constexpr const char* SUMMARY_TRIGGERS_OFF = R"(
ALTER TABLE sale_document DISABLE TRIGGER sale_document_sums_day;
ALTER TABLE sale_document_rate DISABLE TRIGGER sale_document_rate_sums_day;
ALTER TABLE sale_document_item DISABLE TRIGGER sale_document_item_sums_day;
ALTER TABLE tender DISABLE TRIGGER tender_sums_day)";
constexpr const char* SUMMARY_TRIGGERS_ON = R"(
ALTER TABLE sale_document ENABLE TRIGGER sale_document_sums_day;
ALTER TABLE sale_document_rate ENABLE TRIGGER sale_document_rate_sums_day;
ALTER TABLE sale_document_item ENABLE TRIGGER sale_document_item_sums_day;
ALTER TABLE tender ENABLE TRIGGER tender_sums_day)";

constexpr const char* MOVEMENTS = R"(
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, document_id, occurred_at, recorded_at)
SELECT bench_id(d.issued_at, 3, substr(d.number, 2)::bigint * 3 + l.line_no), d.tenant_id, d.store_id, l.item_id,
       CASE WHEN d.kind = 'credit_note' THEN 'customer_return_restock' ELSE 'sale' END, l.qty_milli, 'each', d.id,
       d.issued_at, d.issued_at
  FROM sale_line l JOIN sale_document d ON d.id = l.document_id
 WHERE d.kind IN ('tax_invoice', 'credit_note'))";

// $1 tenant, $2 store, $3 days, $4 first day: five deliveries a day, a draft a week; a return of
// one delivery in 35; two ledger entries a day.
constexpr const char* PURCHASES = R"(
INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency, taxable_minor,
                      tax_minor, gross_minor)
SELECT bench_id($4::timestamptz + n * interval '1 day', 4, n * 5 + k), $1, $2,
       (ARRAY(SELECT id FROM supplier WHERE tenant_id = $1 ORDER BY code))[1 + (n * 5 + k) % 20],
       'PO-' || (n * 5 + k), CASE WHEN k = 0 AND n % 7 = 0 THEN 'draft' ELSE 'received' END,
       CASE WHEN k = 0 AND n % 7 = 0 THEN NULL ELSE $4::timestamptz + n * interval '1 day' + k * interval '1 hour' END,
       'MUR', 10000, 1500, 11500
  FROM generate_series(0, $3::int - 1) n CROSS JOIN generate_series(0, 4) k)";

constexpr const char* RETURNS = R"(
INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, returned_at, reason, currency,
                             taxable_minor, gross_minor)
SELECT bench_id(p.received_at, 5, substr(p.number, 4)::bigint), p.tenant_id, p.store_id, p.id, p.supplier_id,
       'PR-' || p.number, p.received_at + interval '2 days', 'damaged', 'MUR', 1150, 1150
  FROM purchase p WHERE p.status = 'received' AND substr(p.number, 4)::bigint % 35 = 1)";

constexpr const char* LEDGER = R"(
INSERT INTO ledger_entry (id, tenant_id, store_id, category_id, direction, number, entry_date, currency, net_minor,
                          tax_minor, gross_minor)
SELECT bench_id($4::timestamptz + n * interval '1 day', 6, n * 2 + k), $1, $2,
       CASE k WHEN 0 THEN (SELECT id FROM ledger_category WHERE tenant_id = $1 AND code = 'RENT')
              ELSE (SELECT id FROM ledger_category WHERE tenant_id = $1 AND code = 'COMM') END,
       CASE k WHEN 0 THEN 'expense' ELSE 'income' END, 'L-' || (n * 2 + k), ($4::timestamptz + n * interval '1 day')::date,
       'MUR', 1000, 150, 1150
  FROM generate_series(0, $3::int - 1) n CROSS JOIN generate_series(0, 1) k)";

struct Seeded {
    std::string token;
    std::string today;
    std::string month_from, month_to, year_from;
    long documents;
};

Seeded seed(store::db::Pool& pool, double years) {
    const Uuid tenant = Uuid::v7(), store_id = Uuid::v7(), tax = Uuid::v7(), role = Uuid::v7();
    tarvenel::bench::insert_tenant(pool, tenant);
    pool.execute(
        "INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, 'A', 'A', 'Indian/Mauritius')",
        {store_id, tenant});
    pool.execute(
        "INSERT INTO till (id, tenant_id, store_id, code, name) "
        "SELECT gen_random_uuid(), $1, $2, lpad(n::text, 2, '0'), 'Lane ' || n FROM generate_series(1, 4) n",
        {tenant, store_id});
    pool.execute("INSERT INTO role (id, tenant_id, code, name) VALUES ($1, $2, 'owner', 'Owner')", {role, tenant});
    std::vector<std::string> codes;
    for (auto p : store::all_permissions()) codes.emplace_back(store::permission_code(p));
    pool.execute("INSERT INTO role_permission (role_id, permission) SELECT $1, unnest($2::text[])", {role, codes});
    pool.execute(
        "INSERT INTO app_user (id, tenant_id, login, display_name, role_id) "
        "SELECT gen_random_uuid(), $1, 'user' || n, 'User ' || n, $2 FROM generate_series(1, 8) n",
        {tenant, role});
    pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'VAT15')", {tax, tenant});
    pool.execute(
        "INSERT INTO item_category (id, tenant_id, code, name) "
        "SELECT gen_random_uuid(), $1, 'C' || n, 'Category ' || n FROM generate_series(0, 19) n",
        {tenant});
    pool.execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, category_id) "
        "SELECT gen_random_uuid(), $1, 'SKU' || n, 'Item ' || n, $2, 'each', "
        "       (SELECT id FROM item_category WHERE tenant_id = $1 AND code = 'C' || (n % 20)) "
        "  FROM generate_series(0, 1999) n",
        {tenant, tax});
    pool.execute(
        "INSERT INTO supplier (id, tenant_id, code, name) "
        "SELECT gen_random_uuid(), $1, 'S' || lpad(n::text, 2, '0'), 'Supplier ' || n FROM generate_series(0, 19) n",
        {tenant});
    pool.execute(
        "INSERT INTO ledger_category (id, tenant_id, code, name, direction) VALUES "
        "(gen_random_uuid(), $1, 'RENT', 'Rent', 'expense'), (gen_random_uuid(), $1, 'COMM', 'Commission', 'income')",
        {tenant});

    const int days = std::max(1, static_cast<int>(years * 365));
    const long documents = static_cast<long>(days) * BILLS_PER_DAY;
    const std::string first_day =
        pool.query_one("SELECT (date_trunc('day', now() AT TIME ZONE 'UTC') - $1::int * interval '1 day')::text",
                       {days - 1})
            .get<std::string>(0) +
        "+00";
    pool.batch(ID_FUNCTION);
    const store::db::Params params = {tenant, store_id, static_cast<std::int64_t>(documents), BILLS_PER_DAY, first_day};
    // The kept count of unfiscalised documents moves a row at a time, as the bill writer writes
    // them: a million documents in one statement would update a till's row a million times in one
    // transaction, each update walking the versions before it. It is filled once from the history
    // instead, as the migration that made it does.
    pool.batch(R"(
ALTER TABLE sale_document DISABLE TRIGGER sale_document_counts_unfiscalised;
ALTER TABLE fiscal_entry DISABLE TRIGGER fiscal_entry_counts_added)");
    // The per-day summaries likewise: each row of the history would add itself to its day's rows,
    // a thousand updates of each in one transaction. They are filled once after the history.
    pool.batch(SUMMARY_TRIGGERS_OFF);
    pool.execute(DOCUMENTS, params);
    pool.execute(LINES, {tenant});
    pool.batch(LINE_TAXES);
    pool.batch(R"(
ALTER TABLE sale_document ENABLE TRIGGER sale_document_counts_unfiscalised;
ALTER TABLE fiscal_entry ENABLE TRIGGER fiscal_entry_counts_added;
DELETE FROM till_unfiscalised;
INSERT INTO till_unfiscalised (till_id, documents)
SELECT d.till_id, count(*) FILTER (WHERE f.state IS NULL OR f.state <> 'acked')
  FROM sale_document d
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
 GROUP BY d.till_id)");
    // The tax per rate and the lines per item the bill writer stores beside each bill's lines.
    pool.execute("SELECT tarvenel_fill_document_rates()");
    pool.execute("SELECT tarvenel_fill_document_items()");
    pool.batch(SUMMARY_TRIGGERS_ON);
    const auto fill_start = Clock::now();
    pool.execute("SELECT tarvenel_fill_sale_days(NULL)");
    std::printf("filled the per-day summaries in %.0f s\n",
                std::chrono::duration<double>(Clock::now() - fill_start).count());
    pool.execute(MOVEMENTS);
    pool.execute(PURCHASES, {tenant, store_id, days, first_day});
    pool.execute(RETURNS);
    pool.execute(LEDGER, {tenant, store_id, days, first_day});
    pool.execute(
        "INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_name, opened_at, opening_float_minor, currency) "
        "SELECT gen_random_uuid(), $1, $2, t.id, 'Cashier ' || t.code, date_trunc('day', now()), 5000, 'MUR' "
        "  FROM till t WHERE t.store_id = $2",
        {tenant, store_id});
    pool.execute("DROP FUNCTION bench_id(timestamptz, int, bigint)");
    pool.execute("VACUUM ANALYZE");

    const std::string user = pool.query_one("SELECT id::text FROM app_user WHERE login = 'user1'").get<std::string>(0);
    const std::string token = "bench-" + Uuid::v7().str();
    pool.execute(
        "INSERT INTO session (id, tenant_id, user_id, token_hash, till_code, expires_at) "
        "VALUES ($1, $2, $3::uuid, $4, '01', now() + interval '1 day')",
        {Uuid::v7(), tenant, user, store::identity::token_digest(token)});

    Seeded out{token, "", "", "", "", documents};
    const auto row = pool.query_one(
        "SELECT to_char(t, 'YYYY-MM-DD'), to_char(date_trunc('month', t) - interval '1 month', 'YYYY-MM-DD'), "
        "       to_char(date_trunc('month', t) - interval '1 day', 'YYYY-MM-DD'), to_char(t - 364, 'YYYY-MM-DD') "
        "  FROM (SELECT (now() AT TIME ZONE 'Indian/Mauritius')::date AS t) x");
    out.today = row.get<std::string>(0);
    out.month_from = row.get<std::string>(1);
    out.month_to = row.get<std::string>(2);
    out.year_from = row.get<std::string>(3);
    return out;
}

// One GET over a fresh loopback connection, read to its end; throws unless the status is 200.
void http_get(std::uint16_t port, const std::string& target, const std::string& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect");
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        throw std::runtime_error("cannot send");
    }
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (!answer.starts_with("HTTP/1.1 200")) throw std::runtime_error(target + ": " + answer.substr(0, 300));
}

int runs() {
    const char* r = std::getenv("BENCH_RUNS");
    return r ? std::max(1, std::atoi(r)) : 10;
}

// One warm-up each, then the answer over HTTP and the statements alone in turn.
void compare(const std::string& name, double target_ms, const std::function<void()>& over_http,
             const std::function<void()>& alone) {
    over_http();
    alone();
    std::vector<double> a, b;
    for (int i = 0; i < runs(); ++i) {
        a.push_back(elapsed_ms(over_http));
        b.push_back(elapsed_ms(alone));
    }
    const double x = median(a), y = median(b);
    std::printf("%-40s %9.1f %9.1f %7.2f %9.0f %7.2f\n", name.c_str(), x, y, x / y, target_ms, x / target_ms);
    std::fflush(stdout);
}

// A kept figure's read against its 5 ms target, beside the statement that sums it from the history.
void kept_beside_summed(const std::string& name, const std::function<void()>& kept,
                        const std::function<void()>& summed) {
    constexpr double TARGET_MS = 5;
    kept();
    summed();
    std::vector<double> a, b;
    for (int i = 0; i < runs(); ++i) {
        a.push_back(elapsed_ms(kept));
        b.push_back(elapsed_ms(summed));
    }
    const double x = median(a), y = median(b);
    std::printf("%-40s %9.2f %9.1f %7.3f %9.0f %7.2f\n", name.c_str(), x, y, x / y, TARGET_MS, x / TARGET_MS);
    std::fflush(stdout);
}

std::optional<CalendarDate> date(const std::string& text) { return tarvenel::parse_calendar_date(text); }

// One history served on loopback: its own database, seeded, and the routes on a port of their own.
struct History {
    double years;
    std::unique_ptr<tarvenel::bench::BenchStore> store;
    Seeded seeded;
    std::uint16_t port = 0;

    explicit History(double y) : years(y), store(std::make_unique<tarvenel::bench::BenchStore>()) {
        auto pool = store->pool();
        const auto seed_start = Clock::now();
        seeded = seed(pool, years);
        std::printf("seeded %ld documents (%.2f years) in %.0f s\n", seeded.documents, years,
                    std::chrono::duration<double>(Clock::now() - seed_start).count());
        std::fflush(stdout);
    }
    void serve() {
        auto& runtime = store::Runtime::shared();
        auto listener = http::bind_listener(runtime, "127.0.0.1", 0);
        port = http::local_port(*listener);
        http::serve_store(runtime, std::move(listener), store::api::build_api_router(store->state()));
    }
    void get(const std::string& target) const { http_get(port, target, seeded.token); }
};

// The same answer of both histories, asked in turn so that the machine's moments fall on both:
// the longer's median over the shorter's, against the 1.2 that a report of its period keeps.
void beside(const std::string& name, const History& longer, const History& shorter, const std::string& target) {
    longer.get(target);
    shorter.get(target);
    std::vector<double> a, b;
    for (int i = 0; i < runs(); ++i) {
        a.push_back(elapsed_ms([&] { longer.get(target); }));
        b.push_back(elapsed_ms([&] { shorter.get(target); }));
    }
    const double x = median(a), y = median(b);
    std::printf("%-40s %9.1f %9.1f %7.2f %9.1f %7.2f\n", name.c_str(), x, y, x / y, 1.2, x / y / 1.2);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const char* years_text = std::getenv("BENCH_YEARS");
    const char* beside_text = std::getenv("BENCH_BESIDE_YEARS");
    History main_history(years_text ? std::atof(years_text) : 3.0);
    std::unique_ptr<History> short_history;
    if (beside_text && *beside_text) short_history = std::make_unique<History>(std::atof(beside_text));

    auto pool = main_history.store->pool();
    const Seeded& s = main_history.seeded;
    if (std::getenv("BENCH_HOLD")) {
        std::printf("holding the seeded store until standard input closes: psql '%s'\n", pool.url().c_str());
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
    }

    main_history.serve();
    if (short_history) short_history->serve();
    tarvenel::bench::pin_client_thread();
    const std::uint16_t port = main_history.port;
    if (std::getenv("BENCH_SERVE")) {
        std::printf("port=%u\ntoken=%s\nstore=A\n", static_cast<unsigned>(port), s.token.c_str());
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        std::_Exit(0);
    }

    struct Period {
        std::string name;
        std::string from, to;
    };
    const std::vector<Period> periods = {{"month", s.month_from, s.month_to}, {"year", s.year_from, s.today}};
    const auto report_targets = [&](const Period& p) {
        const std::string q = "from=" + p.from + "&to=" + p.to;
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string by : {"day", "hour", "cashier", "till", "category"}) {
            out.emplace_back("sales by " + by + ", " + p.name, "/v1/stores/A/reports/sales?by=" + by + "&" + q);
        }
        for (const auto& [label, route] : std::vector<std::pair<std::string, std::string>>{
                 {"payments", "payments"}, {"top items", "top-items"}, {"VAT", "vat"}, {"purchases", "purchases"}}) {
            out.emplace_back(label + ", " + p.name, "/v1/stores/A/reports/" + route + "?" + q);
        }
        return out;
    };

    if (short_history) {
        std::printf("history of %.2f years beside %.2f years, HTTP medians of %d, asked in turn (%s):\n",
                    main_history.years, short_history->years, runs(), tarvenel::bench::machine_load().c_str());
        std::printf("%-40s %9s %9s %7s %9s %7s\n", "route, period", "long ms", "short ms", "ratio", "target", "of tgt");
        for (const auto& p : periods) {
            for (const auto& [name, target] : report_targets(p)) beside(name, main_history, *short_history, target);
        }
        beside("dashboard, 90 days", main_history, *short_history, "/v1/stores/A/dashboard?days=90");
        std::printf("\n");
    }

    std::printf("%s\n", tarvenel::bench::machine_load().c_str());
    std::printf("%-40s %9s %9s %7s %9s %7s\n", "route, period", "http ms", "alone ms", "ratio", "target", "of tgt");
    for (const auto& p : periods) {
        const bool year = p.name == "year";
        const std::string q = "from=" + p.from + "&to=" + p.to;
        const reports::ReportPeriod period{date(p.from), date(p.to)};
        // Every report costs what its period holds: 30 ms for a month, 100 ms for a year.
        const double target = year ? 100 : 30;
        for (const std::string by : {"day", "hour", "cashier", "till", "category"}) {
            compare(
                "sales by " + by + ", " + p.name, target,
                [&] { http_get(port, "/v1/stores/A/reports/sales?by=" + by + "&" + q, s.token); },
                [&] {
                    reports::load_sales_report(pool, std::nullopt, "A", {period.from, period.to, by});
                });
        }
        const double rest = target;
        compare(
            "payments, " + p.name, rest, [&] { http_get(port, "/v1/stores/A/reports/payments?" + q, s.token); },
            [&] { reports::load_payments_report(pool, std::nullopt, "A", period); });
        compare(
            "top items, " + p.name, rest, [&] { http_get(port, "/v1/stores/A/reports/top-items?" + q, s.token); },
            [&] { reports::load_top_items(pool, std::nullopt, "A", period); });
        compare(
            "VAT, " + p.name, rest, [&] { http_get(port, "/v1/stores/A/reports/vat?" + q, s.token); },
            [&] { reports::load_vat_report(pool, std::nullopt, "A", period); });
        compare(
            "purchases, " + p.name, rest, [&] { http_get(port, "/v1/stores/A/reports/purchases?" + q, s.token); },
            [&] { reports::load_purchases_report(pool, std::nullopt, "A", period); });
    }
    compare(
        "dashboard, 90 days", 300, [&] { http_get(port, "/v1/stores/A/dashboard?days=90", s.token); },
        [&] { reports::load_dashboard(pool, std::nullopt, "A", {90}); });
    compare(
        "lanes", 300, [&] { http_get(port, "/v1/stores/A/lanes", s.token); },
        [&] { reports::load_lanes(pool, std::nullopt, "A"); });
    compare(
        "documents, default", 50, [&] { http_get(port, "/v1/stores/A/documents", s.token); },
        [&] { reports::load_documents(pool, std::nullopt, "A", {}); });
    compare(
        "documents, q of 3 characters", 50, [&] { http_get(port, "/v1/stores/A/documents?q=777", s.token); },
        [&] {
            reports::load_documents(pool, std::nullopt, "A", {std::nullopt, std::string("777"), std::nullopt});
        });
    compare(
        "documents, q without a match", 50, [&] { http_get(port, "/v1/stores/A/documents?q=ZZZZ", s.token); },
        [&] {
            reports::load_documents(pool, std::nullopt, "A", {std::nullopt, std::string("ZZZZ"), std::nullopt});
        });

    // The figures over the whole history, read from what is kept as documents, fiscal records and
    // movements are written (target 5 ms each), beside the statements that sum the history, which
    // stay as the tests' check of them.
    std::printf("%s\n", tarvenel::bench::machine_load().c_str());
    std::printf("history-wide, timed apart:\n%-40s %9s %9s %7s %9s %7s\n", "figure", "kept ms", "summed ms", "ratio",
                "target", "of tgt");
    const Uuid store_id = reports::store_id_by_code(pool, std::nullopt, "A");
    kept_beside_summed(
        "dashboard unfiscalised count",
        [&] {
            pool.query(
                "SELECT COALESCE(sum(u.documents), 0)::bigint FROM till_unfiscalised u JOIN till t ON t.id = u.till_id "
                "WHERE t.store_id = $1",
                {store_id});
        },
        [&] {
            pool.query(
                "SELECT count(*)::bigint FROM sale_document d LEFT JOIN fiscal_entry f ON f.document_id = d.id "
                "WHERE d.store_id = $1 AND (f.state IS NULL OR f.state <> 'acked')",
                {store_id});
        });
    // The dashboard folds the stock changes into the kept rows before it reads them.
    pool.execute("SELECT tarvenel_fold_stock_levels()");
    kept_beside_summed(
        "dashboard low stock", [&] { reports::read_low_stock(pool, store_id); },
        [&] {
            pool.query(
                "SELECT i.sku, i.name, i.uom, p.on_hand_milli FROM stock_position p JOIN item i ON i.id = p.item_id "
                "WHERE p.store_id = $1 AND p.on_hand_milli < COALESCE(i.reorder_level_milli, 10000) "
                "ORDER BY p.on_hand_milli ASC LIMIT 8",
                {store_id});
        });
    kept_beside_summed(
        "lanes unfiscalised of all tills",
        [&] {
            pool.query(
                "SELECT u.till_id, u.documents FROM till_unfiscalised u JOIN till t ON t.id = u.till_id "
                "WHERE t.store_id = $1",
                {store_id});
        },
        [&] {
            pool.query(
                "SELECT x.till_id, count(*) FROM sale_document x JOIN till tt ON tt.id = x.till_id AND tt.store_id = "
                "$1 "
                "LEFT JOIN fiscal_entry f ON f.document_id = x.id WHERE f.state IS NULL OR f.state <> 'acked' "
                "GROUP BY x.till_id",
                {store_id});
        });

    main_history.store.reset();
    short_history.reset();
    std::_Exit(0);
}
