// Bills posted to the store server over HTTP, on a throwaway durable database like the real
// server's: one store ("BEN") with eight tills (codes 11 to 18), each with an open shift and a
// session of its own (a session carrying a till code posts only that till's bills), and 40 items
// with a tax class and prices. The ids that the pgbench scripts beside this bench name (the
// cashier, the items, the shifts) are fixed here, and `bench_id()` gives them time-ordered ids
// like the server's own. With a file name, first writes there the pgbench script of the
// transaction the server runs for a 5-line bill: the bill writer's own statements, their
// parameters written out as the script's variables and literals. Prints the port, the sessions'
// tokens in till order and the database's address, then serves the store's API until SIGINT or
// SIGTERM.
//
//   bench/run_bills.sh

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/routes.hpp"
#include "bench_signals.hpp"
#include "bench_store.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "identity/session_check.hpp"
#include "sales/record_statements.hpp"
#include "stock/movement_statements.hpp"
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

struct Seeded {
    Uuid tenant;
    std::string tokens;
};

Seeded seed(store::db::Pool& pool) {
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
    return {tenant, tokens};
}

// A statement of the server with its parameters written out as SQL: each `$n` becomes the n-th
// argument, in parentheses.
std::string bind(std::string_view statement, const std::vector<std::string>& args) {
    const auto digit = [&](std::size_t at) {
        return at < statement.size() && std::isdigit(static_cast<unsigned char>(statement[at]));
    };
    std::string out;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        if (statement[i] != '$' || !digit(i + 1)) {
            out += statement[i];
            continue;
        }
        std::size_t n = 0;
        while (digit(i + 1)) n = n * 10 + static_cast<std::size_t>(statement[++i] - '0');
        out += '(' + args.at(n - 1) + ')';
    }
    return out;
}

constexpr int LINES = 5;

// One JSON array as an SQL text expression: the rows joined, each row's variable parts spliced in.
std::string json_rows(int count, const std::function<std::string(int)>& row) {
    std::string out = "'[";
    for (int n = 1; n <= count; ++n) out += (n > 1 ? ", " : "") + row(n);
    return out + "]'";
}

// The pgbench script of one bill from client :client_id's till, each statement as the server sends
// it: 5 lines of items 1 to 5 at 10.00 to 50.00 with 15% VAT, one cash tender, a pending fiscal
// entry and the outbox record. The store's tenant is fixed: the server passes the session's.
std::string record_script(const Uuid& tenant) {
    namespace sql = store::sales::statements;
    const std::string ref = "md5(:r || '-' || :client_id)::uuid";
    const std::string issued = "'2026-12-16 08:00:00+00'";
    const std::string number = "'BEN' || :till || '-26-' || lpad(:next_sequence::text, 6, '0')";
    std::string skus = "'{";
    for (int n = 1; n <= LINES; ++n) skus += fmt::format("{}BEN-{:04}", n > 1 ? "," : "", n);
    skus += "}'";
    const std::string lines = json_rows(LINES, [](int n) {
        return fmt::format(
            R"({{"id": "' || :l{} || '", "line_no": {}, "item_id": "{}", "category_id": null, )"
            R"("description": "Bench item {}", "qty_milli": 1000, "uom": "each", "unit_price_minor": {}, )"
            R"("discount_minor": 0, "taxable_minor": {}, "tax_minor": {}, "gross_minor": {}, )"
            R"("reverses_line_no": null, "return_disposition": null}})",
            n, n, item_id(n), n, n * 1000, n * 1000, n * 150, n * 1150);
    });
    const std::string taxes = json_rows(LINES, [](int n) {
        return fmt::format(
            R"({{"line_id": "' || :l{} || '", "component": "VAT", "rate_bps": 1500, "amount_minor": {}}})", n, n * 150);
    });
    const std::string tenders = json_rows(1, [](int) {
        return std::string(
            R"({"id": "' || bench_id() || '", "method": "cash", "amount_minor": 17250, "currency": "MUR", )"
            R"("tendered_minor": 20000, "tendered_currency": null, "reference": null, "masked": null, )"
            R"("idempotency_key": null})");
    });
    const std::string movements = json_rows(LINES, [&number](int n) {
        return fmt::format(
            R"({{"id": "' || bench_id() || '", "tenant_id": "' || :tenant || '", "store_id": "' || :store || '", )"
            R"("item_id": "{}", "kind": "sale", "qty_milli": 1000, "uom": "each", "negative": false, )"
            R"("unit_cost_minor": null, "currency": null, "reference": "' || {} || '", "reason": null, )"
            R"("document_id": "' || :doc || '", "actor_id": null, "shift_id": "' || :shift || '", )"
            R"("purchase_id": null}})",
            item_id(n), number);
    });
    const std::string outbox =
        "'{\"number_client_ref\": \"' || :ref || '\", \"payable_minor\": 17250, "
        "\"currency\": \"MUR\", \"issued_at\": \"2026-12-16T08:00:00Z\"}'";
    std::string payload = "'";
    for (int n = 0; n < 20; ++n) payload += "MRA-EBS-PAYLOAD-";
    payload += "'";

    std::string out = "\\set till 11 + :client_id % 8\n\\set r random(1, 9223372036854775806)\nBEGIN;\n";
    // The till's read, a row per item, folded into one row whose columns \gset names, with the
    // bill's own ids drawn beside them.
    out += "SELECT found.tenant, found.store, found.till_id, count(found.sku) AS items, " + ref +
           " AS ref, '0190c0de-0002-7000-8000-0000000000' || :till AS shift, bench_id() AS doc";
    for (int n = 1; n <= LINES; ++n) out += fmt::format(", bench_id() AS l{}", n);
    out += "\n  FROM (" +
           bind(sql::FIND_TILL, {"'BEN'", ":till", ref, "'" + tenant.str() + "'", skus,
                                 "('0190c0de-0002-7000-8000-0000000000' || :till)::uuid", "NULL::uuid"}) +
           ") AS found(tenant, store, till_id, prefix, digits, repeat_id, repeat_number, repeat_state, sku)"
           "\n GROUP BY 1, 2, 3\n\\gset\n";
    out += bind(sql::LOCK_TILL, {":till_id"}) + ";\n";
    out += bind(sql::LOCK_SERIES, {":till_id", "'26'", ":tenant", ":ref"}) + "\n\\gset\n";
    // In the order of the members of NewDocument.
    out += bind(sql::INSERT_DOCUMENT, {":doc",
                                       ":tenant",
                                       ":store",
                                       ":till_id",
                                       fmt::format("'{}'", CASHIER),
                                       "NULL",
                                       "'tax_invoice'",
                                       number,
                                       "'26'",
                                       issued,
                                       "NULL",
                                       "NULL",
                                       "'MUR'",
                                       "15000",
                                       "2250",
                                       "17250",
                                       "0",
                                       "17250",
                                       ":ref",
                                       ":shift",
                                       ":next_sequence",
                                       "bench_id()"}) +
           ";\n";
    out += bind(sql::INSERT_ROWS, {":doc", lines, taxes, tenders, ":store", issued, "'tax_invoice'", ":tenant", "'MU'",
                                   payload, ":ref", "true"}) +
           ";\n";
    // The bill hands the movement writer the items it read, so the writer looks none up.
    out += bind(store::stock::statements::INSERT_MOVEMENTS, {movements}) + ";\n";
    out += bind(sql::APPEND_OUTBOX, {":store", ":doc", outbox}) + ";\nCOMMIT;\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const tarvenel::bench::StopSignals stop;  // before any thread starts

    auto bench_store = std::make_unique<tarvenel::bench::BenchStore>(true);
    auto pool = bench_store->pool();
    const Seeded seeded = seed(pool);
    if (argc > 1) std::ofstream(argv[1]) << record_script(seeded.tenant);
    const store::AppState& state = bench_store->state();

    auto& runtime = store::Runtime::shared();
    auto api = http::bind_listener(runtime, "127.0.0.1", 0);
    std::printf("port=%u\ntokens=%s\npg_url=%s\n", http::local_port(*api), seeded.tokens.c_str(), pool.url().c_str());
    std::fflush(stdout);
    http::serve_store(runtime, std::move(api), store::api::build_api_router(state));

    stop.wait();
    bench_store.reset();  // stops the server and removes its folders
    std::_Exit(0);
}
