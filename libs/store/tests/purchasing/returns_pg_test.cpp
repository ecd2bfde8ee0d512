// Purchase returns through their services, against a real database: what a line can still send
// back, the pro-rata money, the numbering, the list, and returns racing one another.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "purchase_fixture.hpp"

namespace tarvenel::store::purchasing {
namespace {

using test::purchasing::PurchaseTest;
using test::purchasing::refusal;

// A purchase line as a received purchase holds it, amounts given outright.
struct Held {
    std::string sku;
    // Counted in thousandths of a unit, so 2500 is 2.5 and 10000 is 10.
    std::int64_t qty_milli;
    // The amount for the whole line, not per unit. It need not equal quantity times unit cost,
    // which lets a test choose amounts that do not divide evenly.
    std::int64_t taxable_minor;
    std::int64_t tax_minor = 0;
    std::int64_t unit_cost_minor = 0;
};

// Gives each test two items and two ways to a received purchase: held() below when exact line
// amounts matter, and received() from the base when the goods must also be in stock.
class Returns : public PurchaseTest {
  protected:
    void SetUp() override {
        add_item("TEA", "Ceylon tea");
        add_item("RICE", "Rice 5 kg", "kilogram");
    }

    // A received purchase written straight into the tables, so that its line amounts can be any
    // the table holds.
    Uuid held(const std::vector<Held>& lines, const std::string& number = "PO-AB-000500") {
        // Request elements name a purchase line by its position here, counted from 1, so {2, 500}
        // sends back half a unit of the second entry of lines.
        const Uuid id = Uuid::v7();
        pool().execute(
            "INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency) "
            "VALUES ($1, $2, $3, $4, $5, 'received', now(), 'MUR')",
            {id, shop.tenant_id, shop.store_id, supplier, number});
        std::int32_t line_no = 0;
        for (const Held& l : lines) {
            // Name and unit are taken from the item found by sku. A sku that SetUp did not add
            // selects no row, so the line would be missing without any error. No stock movement is
            // written here, so on_hand() cannot be checked after held() alone.
            pool().execute(
                "INSERT INTO purchase_line (id, purchase_id, line_no, item_id, description, qty_milli, uom, "
                "unit_cost_minor, taxable_minor, tax_minor, total_minor) "
                "SELECT $1, $2, $3, i.id, i.name, $4, i.uom, $5, $6, $7, $8 FROM item i "
                " WHERE i.tenant_id = $9 AND i.sku = $10",
                {Uuid::v7(), id, ++line_no, l.qty_milli, l.unit_cost_minor, l.taxable_minor, l.tax_minor,
                 l.taxable_minor + l.tax_minor, shop.tenant_id, l.sku});
        }
        return id;
    }
    // Reads the figure through load_returnable, so it is refused for a purchase that is not
    // received. The -1 keeps a line that does not exist apart from a line with nothing returned,
    // which gives 0.
    std::int64_t returned(const Uuid& purchase, std::int32_t line_no) {
        for (const auto& l : load_returnable(pool(), shop.tenant_id, purchase).lines) {
            if (l.line_no == line_no) return l.returned_milli;
        }
        return -1;
    }
    // Counts the whole table, without regard to store or purchase, so rows a test inserts by hand
    // count too.
    std::int64_t all_returns() { return rows("SELECT count(*) FROM purchase_return"); }
};

TEST_F(Returns, MoneyGoesBackProRataTruncatedTowardZero) {
    struct Case {
        std::string name;
        Held line;
        std::vector<std::int64_t> quantities;  // one return each
        std::int64_t taxable, tax;             // of every one of them
    };
    // Each share is amount times returned quantity over line quantity. 1001 * 1000 / 3000 is
    // 333.67 and gives 333; -1001 gives -333, where rounding down would give -334. 4997 * 1000 /
    // 2500 is 1998.8 and gives 1998. A whole line gives back its exact amounts.
    const std::vector<Case> cases = {
        {"thirds", {"TEA", 3000, 1001, 150}, {1000, 1000, 1000}, 333, 50},
        {"negative amounts", {"TEA", 3000, -1001, -150}, {1000}, -333, -50},
        {"fractional quantity", {"RICE", 2500, 4997, 750}, {1000, 1000}, 1998, 300},
        {"whole line", {"TEA", 2000, 999, 7}, {2000}, 999, 7},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case becomes PO-AB-000001, the number that the sum after the loop looks up, so
        // the thirds must stay first in the table.
        const Uuid id = held({c.line}, fmt::format("PO-AB-{:06}", ++n));
        for (std::int64_t qty : c.quantities) {
            // The thirds case repeats the same request and expects the same 333 and 50 each time:
            // a share depends on the line's full quantity, not on what is left, and the last
            // return does not pick up the remainder.
            const PurchaseReturnRow r = send_back(id, {{1, qty}});
            EXPECT_EQ(r.taxable_minor, c.taxable);
            EXPECT_EQ(r.tax_minor, c.tax);
            EXPECT_EQ(r.gross_minor, c.taxable + c.tax);
            // The stored line is checked as well as the returned row, since the totals in r could
            // be right while the line holds other amounts. With one element per return, line and
            // header must agree.
            const auto line = pool().query_one(
                "SELECT taxable_minor, tax_minor, total_minor FROM purchase_return_line WHERE purchase_return_id = $1",
                {r.id});
            EXPECT_EQ(line.get<std::int64_t>(0), c.taxable);
            EXPECT_EQ(line.get<std::int64_t>(1), c.tax);
            EXPECT_EQ(line.get<std::int64_t>(2), c.taxable + c.tax);
        }
    }
    // Three thirds of 1001 + 150 give back 1149, not the line's 1151.
    EXPECT_EQ(rows("SELECT sum(r.gross_minor)::bigint FROM purchase_return r JOIN purchase p ON p.id = r.purchase_id "
                   "WHERE p.number = 'PO-AB-000001'"),
              1149);
}

TEST_F(Returns, ARequestCannotSendBackMoreThanALineHasLeft) {
    const Uuid id = held({{"RICE", 10000, 5000}, {"TEA", 4000, 400}});
    send_back(id, {{1, 2500}});
    struct Case {
        std::string name;
        std::vector<ReturnLineRequest> lines;
        std::string answer;
    };
    const std::string rice = "400 Rice 5 kg: only 7.500 of 10 can still go back, not {}";
    // The check is against the running sum for a line, not each element alone. In the third case
    // 3000 + 4500 is exactly 7500 and passes, then one thousandth more makes 7501 and is refused.
    // In the second, the tea element between the two rice ones does not reset the sum.
    const std::vector<Case> cases = {
        {"one element", {{1, 8000}}, fmt::format(fmt::runtime(rice), "8")},
        // Elements naming one line are added up; the figure is the running total for the line.
        {"two elements", {{1, 4000}, {2, 1000}, {1, 4000}}, fmt::format(fmt::runtime(rice), "8")},
        {"three elements", {{1, 3000}, {1, 4500}, {1, 1}}, fmt::format(fmt::runtime(rice), "7.501")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { send_back(id, c.lines); }), c.answer);
    }
    // A refused request leaves nothing behind, not even the elements that fitted before the
    // failing one: the single return is still the 2.5 kg from the start.
    EXPECT_EQ(all_returns(), 1);
    EXPECT_EQ(returned(id, 1), 2500);

    // Exactly what is left, in two elements, goes.
    const PurchaseReturnRow r = send_back(id, {{1, 3000}, {1, 4500}});
    // Elements are added up only for the check. Each is still recorded as its own return line, so
    // two elements for one purchase line count as two.
    EXPECT_EQ(r.lines, 2);
    EXPECT_EQ(returned(id, 1), 10000);
    // Rice is all gone but the 4 units of tea are not, and the flag needs every line to be used
    // up.
    EXPECT_FALSE(load_returnable(pool(), shop.tenant_id, id).fully_returned);
    send_back(id, {{2, 4000}});
    const ReturnablePurchase view = load_returnable(pool(), shop.tenant_id, id);
    EXPECT_TRUE(view.fully_returned);
    EXPECT_EQ(view.lines[0].returnable_milli, 0);
    EXPECT_EQ(refusal([&] { send_back(id, {{2, 1}}); }), "400 Ceylon tea: only 0 of 4 can still go back, not 0.001");
}

TEST_F(Returns, RefusalsComeBeforeAnythingIsWritten) {
    const Uuid open_draft = draft({{"TEA", 1000, 5}}).id;
    const Uuid abandoned = draft({{"TEA", 1000, 5}}).id;
    const Uuid id = held({{"TEA", 2000, 200}}, "PO-AB-000009");
    // Taxes of both signs: each prefix of the lines fits, lines 1 and 3 together do not.
    constexpr std::int64_t HUGE_TAX = 5'000'000'000'000'000'000;
    const Uuid wide =
        held({{"TEA", 1000, 0, HUGE_TAX}, {"TEA", 1000, 0, -HUGE_TAX}, {"TEA", 1000, 0, HUGE_TAX}}, "PO-AB-000010");
    // Has to follow both draft() calls and come before the cases run. The drafts take PO-AB-000001
    // and PO-AB-000002 in the order they are made, and the expected messages quote those numbers.
    cancel_draft(pool(), shop.tenant_id, abandoned);
    const Uuid unknown = Uuid::v7();
    struct Case {
        std::string name;
        Uuid purchase;
        std::string reason;
        std::vector<ReturnLineRequest> lines;
        std::string answer;
    };
    const std::string no_reason = "400 a purchase return needs a reason — it is what the supplier will ask";
    const std::vector<Case> cases = {
        {"blank reason", id, " \t ", {{1, 1000}}, no_reason},
        {"blank reason before an unknown purchase", unknown, "", {{1, 1000}}, no_reason},
        {"no lines", id, "damaged", {}, "400 nothing to return"},
        {"no positive line", id, "damaged", {{1, 0}, {1, -5}}, "400 nothing to return"},
        {"unknown purchase",
         unknown,
         "damaged",
         {{1, 1000}},
         fmt::format("404 purchase '{}' not found", unknown.str())},
        {"draft",
         open_draft,
         "damaged",
         {{1, 1000}},
         "400 purchase PO-AB-000001 is draft; only received goods can go back"},
        {"cancelled",
         abandoned,
         "damaged",
         {{1, 1000}},
         "400 purchase PO-AB-000002 is cancelled; only received goods can go back"},
        {"line not on the purchase", id, "damaged", {{1, 500}, {9, 500}}, "400 line 9 is not on purchase PO-AB-000009"},
        {"sums past 64 bits",
         wide,
         "damaged",
         {{1, 1000}, {3, 1000}},
         "400 line 3 comes to more than a purchase can record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { send_back(c.purchase, c.lines, c.reason); }), c.answer);
    }
    EXPECT_EQ(all_returns(), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM stock_movement WHERE kind = 'purchase_return'"), 0);

    // Viewing what can go back refuses an unknown or unreceived purchase in the same words as
    // returning it.
    EXPECT_EQ(refusal([&] { load_returnable(pool(), shop.tenant_id, unknown); }),
              fmt::format("404 purchase '{}' not found", unknown.str()));
    EXPECT_EQ(refusal([&] { load_returnable(pool(), shop.tenant_id, open_draft); }),
              "400 purchase PO-AB-000001 is draft; only received goods can go back");
}

TEST_F(Returns, AReturnWritesItsLinesAndMovesStockOut) {
    const Uuid id = received({{"TEA", 5000, 120, 60}, {"RICE", 4000, 300}, {"TEA", 1000, 100}});
    const std::string purchase_number = load_purchase(pool(), shop.tenant_id, id).number;
    // A supplier or item made inactive after the goods came in must not stop them going back.
    pool().execute("UPDATE supplier SET active = false WHERE id = $1", {supplier});
    pool().execute("UPDATE item SET active = false");

    // The quantity-0 element is skipped untested, though its line is not on the purchase.
    const PurchaseReturnRow r = send_back(id, {{3, 1000}, {7, 0}, {1, 2000}}, "  short-dated \n");
    EXPECT_EQ(r.number, "PR-AB-000001");
    EXPECT_EQ(r.purchase_id, id);
    EXPECT_EQ(r.purchase_number, purchase_number);
    EXPECT_EQ(r.supplier_name, "Café Moulu");
    EXPECT_EQ(r.reason, "short-dated");
    EXPECT_EQ(r.currency, "MUR");
    EXPECT_EQ(r.taxable_minor, 100 + 240);
    EXPECT_EQ(r.tax_minor, 24);
    EXPECT_EQ(r.gross_minor, 364);
    EXPECT_EQ(r.raised_by, "Marie Laval");
    EXPECT_EQ(r.lines, 2);

    const auto lines = pool().query(
        "SELECT line_no, purchase_line_no, description, qty_milli, uom, unit_cost_minor FROM purchase_return_line "
        "WHERE purchase_return_id = $1 ORDER BY line_no",
        {r.id});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].get<std::int32_t>(1), 3);
    EXPECT_EQ(lines[1].get<std::int32_t>(0), 2);
    EXPECT_EQ(lines[1].get<std::int32_t>(1), 1);
    EXPECT_EQ(lines[1].get<std::string>(2), "Ceylon tea");
    EXPECT_EQ(lines[1].get<std::int64_t>(3), 2000);
    EXPECT_EQ(lines[1].get<std::int64_t>(5), 120);

    // One movement for each return line, tied to the return by its number and carrying the trimmed
    // reason. The actor is the user of the session.
    EXPECT_EQ(rows("SELECT count(*) FROM stock_movement WHERE kind = 'purchase_return' AND reference = $1 "
                   "AND reason = 'short-dated' AND actor_id = $2 AND purchase_id = $3 AND currency = 'MUR'",
                   {r.number, shop.owner.user_id, id}),
              2);
    EXPECT_EQ(on_hand("TEA"), 6000 - 3000);
    EXPECT_EQ(on_hand("RICE"), 4000);

    // The list shows the same row; the body's actor is not the actor.
    const auto listed = load_purchase_returns(pool(), std::nullopt, "AB", {});
    ASSERT_EQ(listed.size(), 1u);
    // Comparing the JSON checks every written field at once, so a field filled in differently by
    // the list and by the return itself shows up here.
    EXPECT_EQ(json::write(listed[0]), json::write(r));
    // The random actor_id must be ignored in favour of the session's user, which is why the count
    // for the owner rises to 2.
    record_purchase_return(pool(), shop.owner, id, {.reason = "x", .lines = {{2, 1}}, .actor_id = Uuid::v7()});
    EXPECT_EQ(rows("SELECT count(*) FROM purchase_return WHERE created_by = $1", {shop.owner.user_id}), 2);
}

TEST_F(Returns, NumbersContinuePerStoreWhateverThePrefix) {
    const Uuid first = held({{"TEA", 9000, 900}}, "PO-AB-000001");
    EXPECT_EQ(send_back(first, {{1, 1000}}).number, "PR-AB-000001");

    // Another store's returns do not count.
    const Uuid other_store = shop.add_store("X2");
    const Uuid elsewhere = Uuid::v7();
    pool().execute(
        "INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency) "
        "VALUES ($1, $2, $3, $4, 'PO-X2-000001', 'received', now(), 'MUR')",
        {elsewhere, shop.tenant_id, other_store, supplier});
    // If numbers were taken across stores, the next return in AB would be 901 instead of 2.
    pool().execute(
        "INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, reason, currency) "
        "VALUES ($1, $2, $3, $4, $5, 'PR-X2-000900', 'old', 'MUR')",
        {Uuid::v7(), shop.tenant_id, other_store, elsewhere, supplier});
    EXPECT_EQ(send_back(first, {{1, 1000}}).number, "PR-AB-000002");

    // A new prefix and pad change only how the number is written. The count goes on from 2 to 3
    // and does not start again under RET.
    pool().execute(
        "INSERT INTO numbering_format (tenant_id, document_type, prefix, pad) VALUES ($1, 'purchase_return', 'RET', 3)",
        {shop.tenant_id});
    EXPECT_EQ(send_back(first, {{1, 1000}}).number, "RET-AB-003");
    // The next number follows the highest one in the store, even under the old prefix: 999 leads
    // to 1000, where counting the rows would lead to 5.
    pool().execute(
        "INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, reason, currency) "
        "VALUES ($1, $2, $3, $4, $5, 'PR-AB-000999', 'old', 'MUR')",
        {Uuid::v7(), shop.tenant_id, shop.store_id, first, supplier});
    EXPECT_EQ(send_back(first, {{1, 1000}}).number, "RET-AB-1000");  // never cut to the pad
}

TEST_F(Returns, TheListSearchesFoldedAndHoldsItsLimit) {
    const Uuid bala = add_supplier("SUP2", "Bala & Sons");
    const Uuid inactive = shop.add_user({.login = "ravi", .name = "Ravi Dookun", .role = std::string("owner")});
    const Uuid id = held({{"TEA", 900000, 9000}});
    // Supplier names are searched too, so under the name Café Moulu the search for café below
    // would find all three real returns instead of one.
    pool().execute("UPDATE supplier SET name = 'Moulin Rouge Ltd' WHERE id = $1", {supplier});
    send_back(id, {{1, 1000}}, "CAFE spilled");
    send_back(id, {{1, 1000}}, "Łukasz counted short");
    // A copy of the owner's session with another user id, so that this return is raised by Ravi.
    // He is made inactive only afterwards, and the list must still show his name.
    Session ravi = shop.owner;
    ravi.user_id = inactive;
    const auto by_ravi = record_purchase_return(pool(), ravi, id, {.reason = "wrong goods", .lines = {{1, 1000}}});
    pool().execute("UPDATE app_user SET active = false WHERE id = $1", {inactive});
    // The 600 rows take numbers 101 to 700, clear of the three real returns. Each is a minute
    // older than the one before, so bulk 1 is the newest. They have no lines and no creator, and
    // belong to the second supplier.
    pool().execute(
        "INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, reason, currency, "
        "returned_at) SELECT gen_random_uuid(), $1, $2, $3, $4, 'PR-AB-' || lpad((n + 100)::text, 6, '0'), "
        "'bulk ' || n, 'MUR', now() - make_interval(days => 1, mins => n) FROM generate_series(1, 600) AS n",
        {shop.tenant_id, shop.store_id, id, bala});

    auto reasons = [&](PurchaseReturnQuery q) {
        std::vector<std::string> out;
        for (const auto& r : load_purchase_returns(pool(), std::nullopt, "AB", q)) out.push_back(r.reason);
        return out;
    };
    struct Case {
        std::string name;
        PurchaseReturnQuery query;
        std::size_t rows;
    };
    // There are 603 returns in all, enough to show both ends: 100 without a limit, never fewer
    // than 1 asked for, never more than 500. A blank search filters nothing.
    const std::vector<Case> limits = {
        {"no limit", {}, 100},
        {"zero", {.limit = 0}, 1},
        {"negative", {.limit = -4}, 1},
        {"within", {.limit = 7}, 7},
        {"past the most", {.limit = 1000}, 500},
        {"blank search", {.q = "  ", .limit = 2}, 2},
    };
    for (const auto& c : limits) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reasons(c.query).size(), c.rows);
    }
    // Newest first: the three real ones, then the bulk rows from the day before.
    EXPECT_EQ(reasons({.limit = 4}),
              (std::vector<std::string>{"wrong goods", "Łukasz counted short", "CAFE spilled", "bulk 1"}));

    // Case and accents are ignored on both sides, so café finds CAFE. In the bulk search the
    // underscore stands for one character, so bulk 600 matches and bulk 60 is too short.
    const std::vector<std::pair<std::string, std::vector<std::string>>> searches = {
        {"café", {"CAFE spilled"}},
        {"lukasz", {"Łukasz counted short"}},  // Ł is folded by the database's
                                               // dictionary alone
        {"pr-ab-000003", {"wrong goods"}},
        {"bulk 60_", {"bulk 600"}},
        {"nobody", {}},
    };
    for (const auto& [q, expected] : searches) {
        SCOPED_TRACE(q);
        EXPECT_EQ(reasons({.q = q}), expected);
    }
    // Names are searched too: the supplier of the returns and the purchase's number.
    EXPECT_EQ(reasons({.q = "bala", .limit = 500}).size(), 500u);
    EXPECT_EQ(reasons({.q = "po-ab-000500", .limit = 500}).size(), 500u);

    const auto listed = load_purchase_returns(pool(), std::nullopt, "AB", {.q = "wrong"});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].raised_by, "Ravi Dookun");
    EXPECT_EQ(listed[0].id, by_ravi.id);
    // The text also matches bulk 10 to 19 and 100 to 199; with a limit of 1 the newest, bulk 1, is
    // left.
    const auto bulk = load_purchase_returns(pool(), std::nullopt, "AB", {.q = "bulk 1", .limit = 1});
    ASSERT_EQ(bulk.size(), 1u);
    EXPECT_EQ(bulk[0].raised_by, std::nullopt);
    EXPECT_EQ(bulk[0].lines, 0);

    // An unknown store code is refused, while a known store without returns gives an empty list.
    EXPECT_EQ(refusal([&] { load_purchase_returns(pool(), std::nullopt, "ZZ", {}); }), "404 store 'ZZ' not found");
    shop.add_store("X2");
    EXPECT_TRUE(load_purchase_returns(pool(), std::nullopt, "X2", {}).empty());
}

TEST_F(Returns, ParallelReturnsNeverSendBackMoreThanWasReceived) {
    const Uuid id = received({{"TEA", 3000, 100, 30}});
    // A second purchase makes the threads race for return numbers as well as for quantities, since
    // both purchases draw on the same store's numbering.
    const Uuid other = received({{"RICE", 3000, 100}});
    constexpr int N = 6;
    // Sized before the threads start, so each writes its own element and the vector never grows
    // under them.
    std::vector<std::string> answers(N);
    {
        // The inner block makes the threads join when the vector goes out of scope, so all answers
        // are in before they are counted.
        std::vector<std::jthread> threads;
        for (int i = 0; i < N; ++i) {
            threads.emplace_back([&, i] {
                answers[i] = refusal([&] { send_back(i % 2 == 0 ? id : other, {{1, 1000}, {1, 500}}); });
            });
        }
    }
    // Three threads per purchase each ask for 1.5 of 3, so two fit and the third finds nothing
    // left. It fails at its first element, which is why the messages say 1 and not 1.500. Which
    // thread loses does not matter.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "accepted"), 4);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "400 Ceylon tea: only 0 of 3 can still go back, not 1"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "400 Rice 5 kg: only 0 of 3 can still go back, not 1"), 1);
    EXPECT_EQ(returned(id, 1), 3000);
    EXPECT_EQ(returned(other, 1), 3000);
    EXPECT_EQ(on_hand("TEA"), 0);
    EXPECT_EQ(on_hand("RICE"), 0);
    std::set<std::string> numbers;
    for (const auto& r : load_purchase_returns(pool(), std::nullopt, "AB", {})) numbers.insert(r.number);
    // Four numbers without a gap or a repeat: the two refused returns used none up.
    EXPECT_EQ(numbers, (std::set<std::string>{"PR-AB-000001", "PR-AB-000002", "PR-AB-000003", "PR-AB-000004"}));
}

TEST_F(Returns, AReturnWhoseReadBackFailsDoesNotStand) {
    const Uuid id = held({{"TEA", 2000, 200}});
    // Times that the row reader cannot read: the read-back is the first thing of the return to
    // read one.
    const std::string database = pool().query_one("SELECT current_database()").get<std::string>(0);
    // A database setting reaches only sessions opened after it, so the return needs a freshly
    // opened pool, while pool() goes on with its existing connections. The name is formatted in
    // because ALTER DATABASE takes no bind parameters.
    pool().execute(fmt::format("ALTER DATABASE \"{}\" SET DateStyle = 'SQL, DMY'", database));
    {
        db::Pool fresh = db::Pool::open(pool().url());
        EXPECT_EQ(refusal([&] {
                      record_purchase_return(fresh, shop.owner, id, {.reason = "damaged", .lines = {{1, 1000}}});
                  }),
                  "500");
        fresh.close();
    }
    // Undone before the last part, so that the next pool opened reads times normally again.
    pool().execute(fmt::format("ALTER DATABASE \"{}\" RESET DateStyle", database));
    // The failure comes after the rows were written, so the return and its stock movement must
    // both be rolled back with it.
    EXPECT_EQ(all_returns(), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM stock_movement"), 0);

    // The retry is the one return.
    db::Pool fresh = db::Pool::open(pool().url());
    // The failed attempt did not use up its number, so the retry is again the first.
    EXPECT_EQ(record_purchase_return(fresh, shop.owner, id, {.reason = "damaged", .lines = {{1, 1000}}}).number,
              "PR-AB-000001");
    EXPECT_EQ(all_returns(), 1);
}

}  // namespace
}  // namespace tarvenel::store::purchasing
