// The till feed at shop sizes: the demo shop grown to N items (each with a barcode, every tenth
// with a price look-up code too, a price history, a category; a few promotions), then GET
// catalogue and GET bootstrap over the real server beside PostgreSQL building the same JSON
// itself with json_agg, and beside reading the feed's rows alone (the items with their barcodes,
// tax class and category, without the price in force), in the same run; each against its target
// (150 ms at 20,000 items, 3 s at 300,000). Also the item list's search, and the barcode delete of
// an item update with and without the index by item.
//
//   catalogue_bench [items...]     (default 20000 300000)
//
// With BENCH_HOLD set it prints the database's address for psql after seeding each size and waits
// until its standard input gives a line (or closes), so plans can be studied on the seeded items.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/routes.hpp"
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

// Adds `items` items to the demo tenant under SKUs that start with `prefix`; `first` numbers
// them on from the items an earlier round added, so that their codes stay unique.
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
SELECT $1, (4000000000000 + $3::bigint + row_number() OVER ())::text, id FROM item
 WHERE tenant_id = $1 AND sku LIKE $2 || '%'
UNION ALL
SELECT $1, (10000 + $3::bigint / 10 + row_number() OVER ())::text, id FROM item
 WHERE tenant_id = $1 AND sku LIKE $2 || '%' AND right(sku, 1) = '0')sql",
                 {TENANT, prefix, first});
    // A closed old price and the open one in force, for every item.
    pool.execute(R"sql(
INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, valid_from, valid_to)
SELECT gen_random_uuid(), '00000000-0000-7000-8000-000000000005'::uuid, id, 900 + length(sku) * 10, 'MUR'::char(3),
       '2023-01-01'::timestamptz, '2024-01-01'::timestamptz
  FROM item WHERE tenant_id = $1 AND sku LIKE $2 || '%'
UNION ALL
SELECT gen_random_uuid(), '00000000-0000-7000-8000-000000000005'::uuid, id, 1000 + length(sku) * 10, 'MUR'::char(3),
       '2024-01-01'::timestamptz, NULL
  FROM item WHERE tenant_id = $1 AND sku LIKE $2 || '%')sql",
                 {TENANT, prefix});
    pool.execute(R"sql(
INSERT INTO promotion (id, tenant_id, code, name, kind, scope, sku, category_code, percent_bps)
SELECT gen_random_uuid(), $1, 'PROMO' || n, 'Promotion ' || n, 'percent_off',
       CASE n % 3 WHEN 0 THEN 'all' WHEN 1 THEN 'item' ELSE 'category' END,
       CASE WHEN n % 3 = 1 THEN 'A' || n END, CASE WHEN n % 3 = 2 THEN 'CAT' || n END, 500
  FROM generate_series(1, 20) n)sql",
                 {TENANT});
    pool.batch("ANALYZE");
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

// One GET over a fresh connection; answers the body's size.
std::size_t http_get(uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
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
    if (head.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("not 200: " + head.substr(0, 200));
    const std::size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("no end of the head in its first 8 KB");
    return total - end - 4;
}

template <class F>
double median_ms(F&& f) {
    std::vector<double> times;
    f();  // warm
    for (int i = 0; i < RUNS; ++i) times.push_back(tarvenel::bench::elapsed_ms(f));
    return tarvenel::bench::median(std::move(times));
}

void measure(store::db::Pool& pool, uint16_t port, int items) {
    std::size_t feed_bytes = 0, boot_bytes = 0, agg_bytes = 0, rows = 0;
    const double agg =
        median_ms([&] { agg_bytes = pool.query_one(JSON_AGG_CATALOGUE, {std::string_view("QBN")}).text(0).size(); });
    const double alone = median_ms([&] { rows = pool.query(ITEM_ROWS, {std::string_view("QBN")}).size(); });
    const double build = median_ms(
        [&] { feed_bytes = store::catalogue::write_catalogue(store::catalogue::build_catalogue(pool, "QBN")).size(); });
    const double get = median_ms([&] { feed_bytes = http_get(port, "/v1/stores/QBN/catalogue"); });
    const double boot = median_ms([&] { boot_bytes = http_get(port, "/v1/stores/QBN/bootstrap"); });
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

    // The feed's limits: 150 ms for a shop of 20,000 items, 3 s for one of 300,000.
    const double target = items <= 20000 ? 150 : 3000;
    std::printf("\n%d items (feed %.1f MB, json_agg text %.1f MB, bootstrap %.1f MB, %zu rows), median of %d runs\n",
                items, feed_bytes / 1e6, agg_bytes / 1e6, boot_bytes / 1e6, rows, RUNS);
    std::printf("  %-44s %9s  %7s %7s %7s\n", "", "", "/agg", "/rows", "/target");
    std::printf("  %-44s %9.1f ms  %7s %7.2f\n", "json_agg of the same catalogue", agg, "1.00", agg / alone);
    std::printf("  %-44s %9.1f ms  %7.2f %7s\n", "the feed's rows alone, without prices", alone, alone / agg, "1.00");
    std::printf("  %-44s %9.1f ms  %7.2f %7.2f\n", "build_catalogue + write_catalogue", build, build / agg,
                build / alone);
    std::printf("  %-44s %9.1f ms  %7.2f %7.2f %7.2f\n", "GET /v1/stores/QBN/catalogue", get, get / agg, get / alone,
                get / target);
    std::printf("  %-44s %9.1f ms  %7.2f %7.2f %7.2f\n", "GET /v1/stores/QBN/bootstrap", boot, boot / agg, boot / alone,
                boot / target);
    std::printf("  %-44s %9.1f ms\n", "item list, search \"item 1\"", search);
    std::printf("  %-44s %9.1f ms\n", "item list, no search (500 rows)", list_all);
    std::printf("  %-44s %9.3f ms\n", "barcode delete of one item, indexed", delete_indexed);
    std::printf("  %-44s %9.3f ms\n", "barcode delete of one item, no index", delete_scan);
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
