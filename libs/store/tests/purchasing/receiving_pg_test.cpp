// Receiving and cancelling drafts through their services, against a real database.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "purchase_fixture.hpp"

namespace tarvenel::store::purchasing {
namespace {

using test::purchasing::PurchaseTest;

// Follows drafts to their two ends, received or cancelled, and checks the answers, the stored
// status, the stock movements and the quantity on hand. The fixture's receive and cancel go
// through this function, which turns an ApiError into its status and message, so that success and
// refusal are compared as plain strings; other exceptions pass through. The tests expect that
// receiving twice posts once, that both ends are final, and that a failed receipt leaves nothing
// behind. The last one has several threads receive the same draft at once.
std::string outcome_of(const std::function<std::string()>& f) {
    try {
        return f();
    } catch (const ApiError& e) {
        return fmt::format("{} {}", e.status(), e.text());
    }
}

// Also the answer for cancelling a purchase that does not exist, as RefusalsMoveNothing shows.
constexpr std::string_view NOT_A_DRAFT =
    "400 only a draft can be cancelled — received goods are corrected with a stock movement";
constexpr std::string_view WAS_CANCELLED = "400 this purchase was cancelled; raise a new one for the delivery";

// The helpers are public because the step lambdas in DraftsEndOnceAndTheEndIsFinal call them
// through a Receiving&. C++ lets a derived test class reach protected members only through its own
// type, so protected helpers would not compile there.
class Receiving : public PurchaseTest {
  public:
    void SetUp() override {
        add_item("TEA");
        add_item("RICE", "Rice", "kilogram");
        add_item("FREE");
    }
    std::string receive(const Uuid& id) {
        return outcome_of([&] {
            const ReceiptOutcome r = receive_goods(pool(), shop.tenant_id, id);
            // The line count is reported only for the call that did the receiving; a repeated call
            // is told apart by the already flag.
            return r.already ? std::string("already") : fmt::format("received {}", r.lines);
        });
    }
    std::string cancel(const Uuid& id) {
        return outcome_of([&] { return std::string(status_text(cancel_draft(pool(), shop.tenant_id, id))); });
    }
    std::string status_of(const Uuid& id) {
        return pool().query_one("SELECT status FROM purchase WHERE id = $1", {id}).get<std::string>(0);
    }
    std::int64_t movements_of(const Uuid& id) {
        return rows("SELECT count(*) FROM stock_movement WHERE purchase_id = $1", {id});
    }
};

TEST_F(Receiving, PostsOneGoodsReceiptPerLineOnce) {
    const auto created = draft({{"TEA", 2000, 150}, {"RICE", 2500, 1999, 750}, {"FREE", 1000, 0}});
    EXPECT_EQ(receive(created.id), "received 3");

    // The null checks and the comparison of times are done in SQL and come back as booleans. The
    // rows are ordered by sku, not by line, so the expected list starts with FREE.
    const auto moved = pool().query(
        "SELECT i.sku, m.kind, m.qty_milli, m.uom, m.unit_cost_minor, m.currency, m.reference, m.actor_id IS NULL, "
        "       m.reason IS NULL, m.occurred_at = p.received_at "
        "  FROM stock_movement m JOIN item i ON i.id = m.item_id JOIN purchase p ON p.id = m.purchase_id "
        " WHERE m.purchase_id = $1 ORDER BY i.sku",
        {created.id});
    ASSERT_EQ(moved.size(), 3u);
    // A movement carries the unit cost as entered: RICE stays at 1999 without its 750 tax, and
    // FREE is posted at cost 0 rather than left out.
    const std::vector<std::tuple<std::string, std::int64_t, std::string, std::int64_t>> expected = {
        {"FREE", 1000, "each", 0}, {"RICE", 2500, "kilogram", 1999}, {"TEA", 2000, "each", 150}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto row = moved[i];
        SCOPED_TRACE(row.get<std::string>(0));
        EXPECT_EQ(row.get<std::string>(0), std::get<0>(expected[i]));
        EXPECT_EQ(row.get<std::string>(1), "goods_receipt");
        EXPECT_EQ(row.get<std::int64_t>(2), std::get<1>(expected[i]));
        EXPECT_EQ(row.get<std::string>(3), std::get<2>(expected[i]));
        EXPECT_EQ(row.get<std::int64_t>(4), std::get<3>(expected[i]));
        EXPECT_EQ(row.get<std::string>(5), "MUR");
        EXPECT_EQ(row.get<std::string>(6), created.number);
        EXPECT_TRUE(row.get<bool>(7));
        EXPECT_TRUE(row.get<bool>(8));
        EXPECT_TRUE(row.get<bool>(9));  // dated from the receipt
    }
    EXPECT_EQ(status_of(created.id), "received");
    EXPECT_EQ(on_hand("RICE"), 2500);

    // A second receipt must add no movements: three remain, and RICE stays at 2500 instead of
    // 5000.
    EXPECT_EQ(receive(created.id), "already");
    EXPECT_EQ(movements_of(created.id), 3);
    EXPECT_EQ(on_hand("RICE"), 2500);
}

TEST_F(Receiving, DraftsEndOnceAndTheEndIsFinal) {
    struct Case {
        std::string name;
        std::vector<std::function<std::string(Receiving&, const Uuid&)>> steps;
        std::vector<std::string> answers;
        std::string final_status;
    };
    // The steps take the fixture as an argument, so the table can hold them as plain functions and
    // the loop supplies *this and the id of a new draft.
    auto rcv = [](Receiving& t, const Uuid& id) { return t.receive(id); };
    auto cnl = [](Receiving& t, const Uuid& id) { return t.cancel(id); };
    const std::vector<Case> cases = {
        {"cancel a draft twice", {cnl, cnl}, {"cancelled", std::string(NOT_A_DRAFT)}, "cancelled"},
        {"receive after cancel", {cnl, rcv}, {"cancelled", std::string(WAS_CANCELLED)}, "cancelled"},
        {"cancel after receive", {rcv, cnl}, {"received 1", std::string(NOT_A_DRAFT)}, "received"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = draft({{"TEA", 1000, 10}}).id;
        for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(c.steps[i](*this, id), c.answers[i]);
        EXPECT_EQ(status_of(id), c.final_status);
    }
    EXPECT_EQ(on_hand("TEA"), 1000);  // only the one receipt moved stock
}

TEST_F(Receiving, RefusalsMoveNothing) {
    const Uuid unknown = Uuid::v7();
    EXPECT_EQ(receive(unknown), fmt::format("404 purchase '{}' not found", unknown.str()));
    // Cancelling gives an unknown id the same answer as a purchase that is no longer a draft,
    // while receiving answers 404.
    EXPECT_EQ(cancel(unknown), NOT_A_DRAFT);

    // A draft without lines cannot be written through the route; it stays a draft.
    const Uuid empty = Uuid::v7();
    pool().execute(
        "INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, currency) "
        "VALUES ($1, $2, $3, $4, 'PO-AB-000777', 'MUR')",
        {empty, shop.tenant_id, shop.store_id, supplier});
    EXPECT_EQ(receive(empty), "400 a purchase with no lines has nothing to receive");
    EXPECT_EQ(status_of(empty), "draft");

    // The writer refuses the second line (its item is another tenant's, unknown to this one): the
    // first line's movement goes with the rollback.
    const Uuid other_tenant = shop.add_tenant();
    const Uuid foreign_tax = Uuid::v7();
    const Uuid foreign_item = Uuid::v7();
    pool().execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'X')", {foreign_tax, other_tenant});
    pool().execute(
        "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) VALUES ($1, $2, 'ELSEWHERE', 'x', $3, 'each')",
        {foreign_item, other_tenant, foreign_tax});
    const Uuid id = draft({{"TEA", 1000, 10}}).id;
    pool().execute(
        "INSERT INTO purchase_line (id, purchase_id, line_no, item_id, description, qty_milli, uom, unit_cost_minor, "
        "taxable_minor, tax_minor, total_minor) VALUES ($1, $2, 2, $3, 'x', 1000, 'each', 1, 1, 0, 1)",
        {Uuid::v7(), id, foreign_item});
    EXPECT_EQ(receive(id), "404 item 'ELSEWHERE' not found");
    EXPECT_EQ(status_of(id), "draft");
    EXPECT_EQ(movements_of(id), 0);
    // The helper on_hand reads a missing stock row as 0, so no row needs to exist here.
    EXPECT_EQ(on_hand("TEA"), 0);
}

TEST_F(Receiving, ParallelReceiptsPostOnce) {
    const Uuid id = draft({{"TEA", 3000, 10}, {"RICE", 1500, 20}}).id;
    constexpr int N = 5;
    std::vector<std::string> answers(N);
    {
        std::vector<std::jthread> threads;
        // Each thread writes its own slot, and the end of the block joins them before the answers
        // are counted.
        for (int i = 0; i < N; ++i) threads.emplace_back([&, i] { answers[i] = receive(id); });
    }
    // Exactly one thread does the work and the other four are told already; none is refused. Had
    // each of them posted, TEA would stand at 15000 instead of 3000.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "received 2"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "already"), N - 1);
    EXPECT_EQ(movements_of(id), 2);
    EXPECT_EQ(on_hand("TEA"), 3000);
    EXPECT_EQ(on_hand("RICE"), 1500);
}

}  // namespace
}  // namespace tarvenel::store::purchasing
