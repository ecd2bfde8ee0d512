// Catching up 50 waiting documents against the loopback fake gateway, which takes 50 ms over
// every answer and settles each document on its first poll. The verdicts are waited for one
// after the other, so the floor is 51 round trips: the one batch and one poll per document.
// Prints the median wall time of the runs against that floor.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "bench_timing.hpp"
#include "core/seal.hpp"
#include "fake_gateway.hpp"
#include "fiscal/catch_up.hpp"
#include "fiscal/config.hpp"

namespace {

using namespace std::chrono;
using namespace tarvenel;
using test::FakeGateway;

// The fake gateway starts first, because seed writes its address and sealed API key into the
// store's fiscal rows. Each run then queues a new set of documents, times one catch_up_store call
// over them and checks how many were fiscalised. All runs share one database and one set of ids,
// so a run starts clean only because the run before it settled everything it queued.
constexpr int DOCUMENTS = 50;
constexpr milliseconds LATENCY{50};

// The keys that seed creates and queue_documents puts into every row it inserts for a sale. The
// tax class id stays local to seed, since the sales reach it only through the item.
struct Ids {
    Uuid tenant, store, till, item;
};

// Inserts parents before the rows that refer to them: tenant, store and till, then the tax class
// ahead of its rate and the item.
Ids seed(const store::AppState& state, const FakeGateway& fake) {
    auto& pool = state.pool;
    Ids ids{Uuid::v7(), Uuid::v7(), Uuid::v7(), Uuid::v7()};
    const Uuid tax = Uuid::v7();
    tarvenel::bench::insert_tenant(pool, ids.tenant);
    pool.execute(
        "INSERT INTO store (id, tenant_id, code, name, timezone) VALUES ($1, $2, 'A', 'A', 'Indian/Mauritius')",
        {ids.store, ids.tenant});
    pool.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, '01', 'Lane 01')",
                 {ids.till, ids.tenant, ids.store});
    pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'VAT15')", {tax, ids.tenant});
    pool.execute(
        "INSERT INTO tax_rate_version (id, tax_class_id, valid_from, treatment, rate_bps) "
        "VALUES ($1, $2, '2025-01-01', 'standard', 1500)",
        {Uuid::v7(), tax});
    pool.execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) VALUES ($1, $2, 'RICE', 'Rice', $3, 'each')",
        {ids.item, ids.tenant, tax});
    pool.execute(
        "INSERT INTO fiscal_config (store_id, jurisdiction, endpoint, environment, seller_name, seller_trade_name, "
        "seller_tan, seller_brn, seller_addr, seller_phone) "
        "VALUES ($1, 'MU', $2, 'development', 'Bench Ltd', 'Bench', '20123456', 'C0701', '1 Rue du Port', '6310000')",
        {ids.store, fake.base_url()});
    // The store id goes into the associated data of the seal as well as into the row, so both must
    // name the same store. Sealing uses state.config, which must already hold the key file path.
    pool.execute("INSERT INTO fiscal_credential (store_id, secret, last_four, set_by) VALUES ($1, $2, 'key', 'bench')",
                 {ids.store, store::seal(*state.config, store::fiscal::credential_aad(ids.store), fake.api_key())});
    return ids;
}

// Adds one cash sale per document, each with a header, one line and one tender.
void queue_documents(const store::AppState& state, const Ids& ids, int run) {
    for (int i = 0; i < DOCUMENTS; ++i) {
        const Uuid doc = Uuid::v7();
        // The run number keeps document numbers distinct across runs in the same store: run 2,
        // document 7 becomes "R2-7".
        const std::string number = "R" + std::to_string(run) + "-" + std::to_string(i);
        // The amounts agree across the three inserts: 10000 taxable at 1500 basis points gives
        // 1500 tax and 11500 gross, which is also the line total and the cash tendered. Change one
        // and the others must follow.
        state.pool.execute(
            "INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, "
            "currency, taxable_minor, tax_minor, gross_minor, payable_minor) "
            "VALUES ($1, $2, $3, $4, 'tax_invoice', $5, '26', now(), 'MUR', 10000, 1500, 11500, 11500)",
            {doc, ids.tenant, ids.store, ids.till, number});
        state.pool.execute(
            "INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, "
            "unit_price_minor, taxable_minor, tax_minor, gross_minor) "
            "VALUES ($1, $2, 1, $3, 'Rice', 1000, 'each', 11500, 10000, 1500, 11500)",
            {Uuid::v7(), doc, ids.item});
        state.pool.execute(
            "INSERT INTO tender (id, document_id, method, amount_minor, currency) VALUES ($1, $2, 'cash', 11500, "
            "'MUR')",
            {Uuid::v7(), doc});
    }
}

}  // namespace

int main() {
    const int runs = std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 5;
    bench::BenchStore bench_store;
    auto state = bench_store.state();
    // The settings are copied so that the path can be changed on this copy alone. It must be in
    // place before seed, which seals with it, and catch_up_store later receives the same state.
    auto config = std::make_shared<store::StoreConfig>(*state.config);
    config->seal_key_file = std::filesystem::temp_directory_path() / ("tarvenel-bench-seal-" + Uuid::v7().str());
    state.config = config;

    FakeGateway fake(FakeGateway::Options{.latency = LATENCY});
    const Ids ids = seed(state, fake);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        queue_documents(state, ids, run);
        // The clock starts after queueing, so the inserts stay out of the measured time.
        const auto start = steady_clock::now();
        const auto result = store::fiscal::catch_up_store(state, std::nullopt, "A", {});
        times.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        // A run that settles fewer documents would look faster than it is, and leftovers would
        // spill into the next run, so any other count ends the benchmark with exit code 1.
        if (result.fiscalised != DOCUMENTS) {
            std::fprintf(stderr, "run %d fiscalised %lld of %d\n", run, static_cast<long long>(result.fiscalised),
                         DOCUMENTS);
            return 1;
        }
    }
    std::filesystem::remove(config->seal_key_file);
    const double median = bench::median(times);
    // With 50 documents and 50 ms this is 51 * 50 = 2550 ms, so a median of 2805 ms would print a
    // ratio of 1.100.
    const double floor = (DOCUMENTS + 1) * static_cast<double>(LATENCY.count());
    std::printf("catch-up of %d documents: %.1f ms (median of %d); floor of %d round trips: %.1f ms; ratio %.3f\n",
                DOCUMENTS, median, runs, DOCUMENTS + 1, floor, median / floor);
    return 0;
}
