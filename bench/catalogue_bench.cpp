// The till feed at shop sizes: the demo shop grown to N items (each with a barcode, every tenth
// with a price look-up code too, a price history, a category; a few promotions), vacuumed and
// analysed as a shop's tables are once the nightly vacuum has run after an import. Then, in the
// same run: the build's reads alone beside the whole build (goal <= 1.2), GET catalogue as a till
// holding the feed asks it (304, goal <= 20 ms at 300,000 items), from the kept body (200, goal
// <= 150 ms) and after a catalogue write (rebuilt, beside the reads), GET bootstrap, and
// PostgreSQL building the same JSON itself with json_agg; the server's memory above idle as a
// ratio to the feed's size (goal <= 2). Also the item list's search, and the barcode delete of an
// item update with and without the index by item.
//
//   catalogue_bench [items...]     (default 20000 300000)
//
// The client's thread moves to BENCH_CLIENT_CPUS once the server runs (bench_pin.hpp). With
// BENCH_HOLD set it prints the database's address for psql after seeding each size and waits
// until its standard input gives a line (or closes), so plans can be studied on the seeded items.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "bench_pin.hpp"
#include "bench_store.hpp"
#include "bench_timing.hpp"
#include "catalogue/catalogue.hpp"
#include "http/server.hpp"
#include "setup/setup.hpp"
#include "tarvenel/store/runtime.hpp"

namespace store = tarvenel::store;
namespace http = tarvenel::store::http;

namespace {

constexpr int RUNS = 7;

const char* TENANT = "00000000-0000-7000-8000-000000000002";

// Adds `items` items to the demo tenant under SKUs of `prefix` and their number, numbered on from
// `first` (the items earlier rounds added): every code is made from the item's own number, so
// that rounds of several sizes in one run never make the same code twice. A round's items are
// the prefix and digits only: the demo shop's own SKUs may start with the same letter.
void seed(store::db::Pool& pool, int items, const std::string& prefix, int64_t first) {
    pool.batch(R"sql(
DELETE FROM promotion;
INSERT INTO item_category (id, tenant_id, code, name, sort_order)
SELECT gen_random_uuid(), '00000000-0000-7000-8000-000000000002', 'CAT' || n, 'Category ' || n, n
  FROM generate_series(1, 50) n
ON CONFLICT DO NOTHING;
)sql");
    pool.execute(R"sql(
INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom, ceiling_kind, ceiling_minor, ceiling_currency,
                  age_restricted, category_id)
SELECT gen_random_uuid(), $1, $3::text || n, 'Item ' || md5(n::text),
       (SELECT id FROM tax_class WHERE tenant_id = $1 ORDER BY code OFFSET n % 4 LIMIT 1),
       CASE WHEN n % 7 = 0 THEN 'kilogram' ELSE 'each' END,
       CASE WHEN n % 5 = 0 THEN 'gazetted' END, CASE WHEN n % 5 = 0 THEN 100000 END,
       CASE WHEN n % 5 = 0 THEN 'MUR' END, n % 50 = 0,
       (SELECT id FROM item_category WHERE tenant_id = $1 AND code = 'CAT' || (n % 50 + 1))
  FROM generate_series($4::int, $4::int + $2::int - 1) n)sql",
                 {TENANT, static_cast<int64_t>(items), prefix, first});
    pool.execute(R"sql(
INSERT INTO item_barcode (tenant_id, barcode, item_id)
SELECT $1, (4000000000000 + substr(sku, length($2) + 1)::bigint)::text, id FROM item
 WHERE tenant_id = $1 AND sku ~ ('^' || $2 || '[0-9]+$')
UNION ALL
SELECT $1, (10000 + substr(sku, length($2) + 1)::bigint / 10)::text, id FROM item
 WHERE tenant_id = $1 AND sku ~ ('^' || $2 || '[0-9]+$') AND right(sku, 1) = '0')sql",
                 {TENANT, prefix});
    // A closed old price and the open one in force, for every item.
    pool.execute(R"sql(
INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from, valid_to)
SELECT gen_random_uuid(), '00000000-0000-7000-8000-000000000005'::uuid, id, 900 + length(sku) * 10, 'MUR'::char(3),
       '2023-01-01'::timestamptz, '2024-01-01'::timestamptz
  FROM item WHERE tenant_id = $1 AND sku ~ ('^' || $2 || '[0-9]+$')
UNION ALL
SELECT gen_random_uuid(), '00000000-0000-7000-8000-000000000005'::uuid, id, 1000 + length(sku) * 10, 'MUR'::char(3),
       '2024-01-01'::timestamptz, NULL
  FROM item WHERE tenant_id = $1 AND sku ~ ('^' || $2 || '[0-9]+$'))sql",
                 {TENANT, prefix});
    pool.execute(R"sql(
INSERT INTO promotion (id, tenant_id, code, name, kind, scope, sku, category_code, percent_bps)
SELECT gen_random_uuid(), $1, 'PROMO' || n, 'Promotion ' || n, 'percent_off',
       CASE n % 3 WHEN 0 THEN 'all' WHEN 1 THEN 'item' ELSE 'category' END,
       CASE WHEN n % 3 = 1 THEN 'A' || n END, CASE WHEN n % 3 = 2 THEN 'CAT' || n END, 500
  FROM generate_series(1, 20) n)sql",
                 {TENANT});
    // A bulk load leaves the visibility map empty: analysed alone, the tables make every
    // index-only scan look like a heap read per row.
    pool.batch("VACUUM (ANALYZE)");
}

// PostgreSQL writing the same catalogue itself.
constexpr std::string_view JSON_AGG_CATALOGUE = R"sql(
WITH s AS (
    SELECT s.tenant_id, s.cash_rounding_unit, t.jurisdiction, t.base_currency, m.mask
      FROM store s JOIN tenant t ON t.id = s.tenant_id LEFT JOIN store_barcode_mask m ON m.store_id = s.id
     WHERE s.code = $1 LIMIT 1
), codes AS (
    SELECT item_id,
           array_agg(barcode ORDER BY barcode) FILTER (WHERE octet_length(barcode) >= 6) AS barcodes,
           min(barcode) FILTER (WHERE octet_length(barcode) < 6) AS plu
      FROM item_barcode WHERE tenant_id = (SELECT tenant_id FROM s) GROUP BY item_id
), prices AS (
    SELECT DISTINCT ON (e.item_id) e.item_id, e.unit_price_minor
      FROM price_list_entry e JOIN price_list l ON l.id = e.price_list_id
     WHERE l.tenant_id = (SELECT tenant_id FROM s) AND l.channel = 'in_store'
       AND e.valid_from <= now() AND (e.valid_to IS NULL OR e.valid_to > now())
     ORDER BY e.item_id, e.valid_from DESC, e.id DESC
)
SELECT json_build_object(
    'store', (SELECT json_strip_nulls(json_build_object('jurisdiction', jurisdiction, 'currency', base_currency,
                                                        'cash_rounding_unit', cash_rounding_unit,
                                                        'barcode_mask', mask)) FROM s),
    'tax_classes', (SELECT COALESCE(json_agg(x ORDER BY x.code), '[]') FROM (
        SELECT c.code, c.description,
               json_agg(json_strip_nulls(json_build_object('valid_from', v.valid_from, 'valid_to', v.valid_to,
                        'treatment', v.treatment, 'rate_bps', v.rate_bps, 'cess_bps', v.cess_bps,
                        'specific_minor', v.specific_minor)) ORDER BY v.valid_from) AS versions
          FROM tax_class c JOIN tax_rate_version v ON v.tax_class_id = c.id
         WHERE c.tenant_id = (SELECT tenant_id FROM s) GROUP BY c.code, c.description) x),
    'items', (SELECT COALESCE(json_agg(json_strip_nulls(json_build_object(
                  'id', i.id, 'sku', i.sku, 'name', i.name, 'barcodes', COALESCE(b.barcodes, '{}'),
                  'plu', b.plu, 'tax_class', tc.code, 'uom', i.uom, 'unit_price_minor', p.unit_price_minor,
                  'ceiling_kind', i.ceiling_kind, 'ceiling_minor', i.ceiling_minor,
                  'age_restricted', i.age_restricted, 'category', c.code)) ORDER BY i.name), '[]')
                FROM item i
                JOIN tax_class tc ON tc.id = i.tax_class_id
                JOIN prices p ON p.item_id = i.id
                LEFT JOIN item_category c ON c.id = i.category_id AND c.active
                LEFT JOIN codes b ON b.item_id = i.id
               WHERE i.tenant_id = (SELECT tenant_id FROM s) AND i.active),
    'promotions', (SELECT COALESCE(json_agg(json_strip_nulls(json_build_object(
                  'code', code, 'name', name, 'kind', kind, 'scope', scope, 'sku', sku,
                  'category', category_code, 'percent_bps', percent_bps, 'amount_minor', amount_minor,
                  'buy_qty', buy_qty, 'pay_qty', pay_qty, 'starts_on', starts_on, 'ends_on', ends_on))
                  ORDER BY code), '[]')
                FROM promotion WHERE tenant_id = (SELECT tenant_id FROM s) AND active
                 AND (ends_on IS NULL OR ends_on >= CURRENT_DATE - 1)))::text)sql";

// The rows the feed sends, read without working out their prices: what the feed costs at least.
constexpr std::string_view ITEM_ROWS = R"sql(
WITH s AS (SELECT tenant_id FROM store WHERE code = $1 LIMIT 1),
codes AS (
    SELECT item_id,
           array_agg(barcode ORDER BY barcode) FILTER (WHERE octet_length(barcode) >= 6) AS barcodes,
           min(barcode) FILTER (WHERE octet_length(barcode) < 6) AS plu
      FROM item_barcode WHERE tenant_id = (SELECT tenant_id FROM s) GROUP BY item_id
)
SELECT i.id, i.sku, i.name, b.barcodes, b.plu, tc.code, i.uom, i.ceiling_kind, i.ceiling_minor, i.age_restricted,
       c.code
  FROM item i
  JOIN tax_class tc ON tc.id = i.tax_class_id
  LEFT JOIN item_category c ON c.id = i.category_id AND c.active
  LEFT JOIN codes b ON b.item_id = i.id
 WHERE i.tenant_id = (SELECT tenant_id FROM s) AND i.active
 ORDER BY i.name)sql";

struct Answer {
    int status = 0;
    std::size_t body_bytes = 0;
    std::string etag;
};

// One GET over a fresh connection, with If-None-Match when `etag` is given.
Answer http_get(uint16_t port, const std::string& target, const std::string& etag = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!etag.empty()) request += "If-None-Match: " + etag + "\r\n";
    request += "\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("write");
    }
    // Only the head is kept: a string grown to a feed's tens of megabytes faulted its pages in on
    // every run, a cost of this client and not of the server.
    std::string head;
    std::size_t total = 0;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        if (head.size() < 8192) head.append(buffer, static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    Answer answer;
    if (head.rfind("HTTP/1.1 200", 0) == 0) {
        answer.status = 200;
    } else if (head.rfind("HTTP/1.1 304", 0) == 0) {
        answer.status = 304;
    } else {
        throw std::runtime_error("neither 200 nor 304: " + head.substr(0, 200));
    }
    const std::size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("no end of the head in its first 8 KB");
    answer.body_bytes = total - end - 4;
    const std::size_t tag = head.find("ETag: ");
    if (tag != std::string::npos && tag < end) answer.etag = head.substr(tag + 6, head.find("\r\n", tag) - tag - 6);
    return answer;
}

Answer expect(int status, Answer answer) {
    if (answer.status != status) throw std::runtime_error("answered " + std::to_string(answer.status));
    return answer;
}

template <class F>
double median_ms(F&& f) {
    std::vector<double> times;
    f();  // warm
    for (int i = 0; i < RUNS; ++i) times.push_back(tarvenel::bench::elapsed_ms(f));
    return tarvenel::bench::median(std::move(times));
}

// The process's resident memory now and at its peak, in bytes: the server runs in it.
struct Resident {
    std::size_t now = 0;
    std::size_t peak = 0;
};

Resident resident() {
    std::ifstream status("/proc/self/status");
    Resident r;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) r.now = std::stoull(line.substr(6)) * 1024;
        if (line.rfind("VmHWM:", 0) == 0) r.peak = std::stoull(line.substr(6)) * 1024;
    }
    return r;
}

// The peak is counted from here on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void measure(store::db::Pool& pool, uint16_t port, int items) {
    std::size_t feed_bytes = 0, boot_bytes = 0, agg_bytes = 0, rows = 0;
    const std::string feed_target = "/v1/stores/QBN/catalogue";
    const auto raise_generation = [&] { pool.execute("UPDATE catalogue_generation SET generation = generation + 1"); };

    // Memory: idle, less the earlier size's feed, kept stale since the seeding wrote items (the
    // first build here drops it); then with this size's feed built, kept and answered.
    static std::size_t earlier_feed = 0;
    malloc_trim(0);
    Resident idle = resident();
    idle.now -= std::min(idle.now, earlier_feed);
    reset_peak();
    const Answer first = expect(200, http_get(port, feed_target));
    for (int i = 0; i < 3; ++i) expect(200, http_get(port, feed_target));
    const Resident kept = resident();
    earlier_feed = first.body_bytes;

    const double agg =
        median_ms([&] { agg_bytes = pool.query_one(JSON_AGG_CATALOGUE, {std::string_view("QBN")}).text(0).size(); });
    const double alone = median_ms([&] { rows = pool.query(ITEM_ROWS, {std::string_view("QBN")}).size(); });
    const double reads = median_ms([&] { store::catalogue::read_catalogue(pool, "QBN"); });
    const double build = median_ms(
        [&] { feed_bytes = store::catalogue::write_catalogue(store::catalogue::build_catalogue(pool, "QBN")).size(); });
    const double not_modified = median_ms([&] { expect(304, http_get(port, feed_target, first.etag)); });
    const double kept_get = median_ms([&] { feed_bytes = expect(200, http_get(port, feed_target)).body_bytes; });
    const double rebuilt = median_ms([&] {
        raise_generation();
        expect(200, http_get(port, feed_target));
    });
    const double write_alone = median_ms(raise_generation);
    const double boot = median_ms([&] { boot_bytes = expect(200, http_get(port, "/v1/stores/QBN/bootstrap")).body_bytes; });
    const double search = median_ms([&] {
        store::catalogue::load_items(pool, std::nullopt, "QBN", {std::string("item 1"), std::nullopt, false});
    });
    const double list_all = median_ms([&] { store::catalogue::load_items(pool, std::nullopt, "QBN", {}); });

    // The barcode delete of an item update, with the index by item and without it.
    const auto some_item = pool.query_one("SELECT id FROM item WHERE sku = 'A100'").get<tarvenel::Uuid>(0);
    auto delete_ms = [&](bool drop_index) {
        auto tx = pool.begin();
        if (drop_index) tx.execute("DROP INDEX item_barcode_by_item");
        return median_ms([&] { tx.execute("DELETE FROM item_barcode WHERE item_id = $1", {some_item}); });
    };
    const double delete_indexed = delete_ms(false);
    const double delete_scan = delete_ms(true);

    // The feed's goals at a shop's size; a small shop is held to the same (it meets them by far).
    const double mb = feed_bytes / 1e6;
    std::printf("\n%d items (feed %.1f MB, json_agg text %.1f MB, bootstrap %.1f MB, %zu rows), median of %d runs\n",
                items, mb, agg_bytes / 1e6, boot_bytes / 1e6, rows, RUNS);
    std::printf("  %-48s %9s  %7s %7s\n", "", "", "/agg", "goal");
    std::printf("  %-48s %9.1f ms  %7s\n", "json_agg of the same catalogue", agg, "1.00");
    std::printf("  %-48s %9.1f ms  %7.2f\n", "the feed's rows by SQL alone, without prices", alone, alone / agg);
    std::printf("  %-48s %9.1f ms  %7.2f\n", "the build's own reads alone", reads, reads / agg);
    std::printf("  %-48s %9.1f ms  %7.2f   %.2f of its reads (goal <= 1.20)\n", "build_catalogue + write_catalogue",
                build, build / agg, build / reads);
    std::printf("  %-48s %9.1f ms  %7.2f   %.2f of its reads (goal <= 1.20; the write %.1f ms)\n",
                "GET catalogue after a catalogue write (rebuilt)", rebuilt, rebuilt / agg,
                (rebuilt - write_alone) / reads, write_alone);
    std::printf("  %-48s %9.1f ms  %7.2f   %.2f of 150 ms\n", "GET catalogue, 200 from the kept body", kept_get,
                kept_get / agg, kept_get / 150);
    std::printf("  %-48s %9.2f ms  %7s   %.2f of 20 ms\n", "GET catalogue, If-None-Match: 304", not_modified, "",
                not_modified / 20);
    std::printf("  %-48s %9.1f ms  %7.2f\n", "GET bootstrap, from the kept feed", boot, boot / agg);
    std::printf("  server resident above idle: kept feed %.1f MB = %.2f of the feed (goal <= 2); peak while built "
                "%.1f MB = %.2f\n",
                (double(kept.now) - double(idle.now)) / 1e6, (double(kept.now) - double(idle.now)) / first.body_bytes,
                (double(kept.peak) - double(idle.now)) / 1e6,
                (double(kept.peak) - double(idle.now)) / first.body_bytes);
    std::printf("  %-48s %9.1f ms\n", "item list, search \"item 1\"", search);
    std::printf("  %-48s %9.1f ms\n", "item list, no search (500 rows)", list_all);
    std::printf("  %-48s %9.3f ms\n", "barcode delete of one item, indexed", delete_indexed);
    std::printf("  %-48s %9.3f ms\n", "barcode delete of one item, no index", delete_scan);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {20000, 300000};
    std::sort(sizes.begin(), sizes.end());

    auto bench_store = std::make_unique<tarvenel::bench::BenchStore>();
    auto pool = bench_store->pool();
    const store::AppState& state = bench_store->state();
    store::setup::provision_demo_shop(state.pool);

    auto& runtime = store::Runtime::shared();
    auto api = http::bind_listener(runtime, "127.0.0.1", 0);
    const uint16_t port = http::local_port(*api);
    http::serve_store(runtime, std::move(api), store::api::build_api_router(state));
    tarvenel::bench::pin_client_thread();

    // Each size adds to what the smaller one seeded, under SKUs of its own.
    int seeded = 20;
    char prefix = 'A';
    for (int size : sizes) {
        if (size > seeded) {
            seed(pool, size - seeded, std::string(1, prefix++), seeded);
            seeded = size;
        }
        if (std::getenv("BENCH_HOLD")) {
            std::printf("holding %d items until a line on standard input: psql '%s'\n", size, pool.url().c_str());
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
        }
        measure(pool, port, size);
    }
    bench_store.reset();
    std::_Exit(0);
}
