// Dated prices: closing what is open at a new start, replacing a start, queued prices, the
// ceiling, and the history.

#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "core/error.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;
using test::api_error;

// The parse result is used without a check, so the text has to be a valid RFC 3339 time.
Instant at(const char* text) { return *parse_rfc3339(text); }

// Puts the history on one line in the order the loader gives, newest start first, so a single
// comparison covers prices, starts, ends and order. An entry without an end reads "open".
std::string history_text(db::Pool& pool, const Uuid& id) {
    std::string out;
    for (const auto& e : load_price_history(pool, DEMO_TENANT, id)) {
        out += std::to_string(e.unit_price_minor) + " " + to_rfc3339(e.valid_from) + " " +
               (e.valid_to ? to_rfc3339(*e.valid_to) : "open") + "; ";
    }
    return out;
}

class Prices : public DemoSuite {};

TEST_F(Prices, ANewStartClosesWhatIsOpenAndReplacesTheSameStart) {
    const Uuid id = add_item(pool(), "P1", "Priced", std::nullopt);
    save_item_price(pool(), DEMO_TENANT, id, {1000, at("2024-01-01T00:00:00Z")});
    // Eight o'clock at +04:00 is 04:00 UTC, and that instant becomes both the start of 1100 and
    // the end of 1000.
    save_item_price(pool(), DEMO_TENANT, id, {1100, at("2024-06-01T08:00:00+04:00")});
    EXPECT_EQ(history_text(pool(), id),
              "1100 2024-06-01T04:00:00Z open; 1000 2024-01-01T00:00:00Z 2024-06-01T04:00:00Z; ");
    save_item_price(pool(), DEMO_TENANT, id, {1050, at("2024-01-01T00:00:00Z")});  // replaces the first, stays open
    // The end that 1100 had set on the first entry is gone with the replacement, so two entries
    // are open at once.
    EXPECT_EQ(history_text(pool(), id), "1100 2024-06-01T04:00:00Z open; 1050 2024-01-01T00:00:00Z open; ");
    // Both open entries began before this start: both close.
    save_item_price(pool(), DEMO_TENANT, id, {1200, at("2025-01-01T00:00:00Z")});
    EXPECT_EQ(history_text(pool(), id),
              "1200 2025-01-01T00:00:00Z open; 1100 2024-06-01T04:00:00Z 2025-01-01T00:00:00Z; "
              "1050 2024-01-01T00:00:00Z 2025-01-01T00:00:00Z; ");
    // An unknown item has an empty history and is not an error.
    EXPECT_EQ(history_text(pool(), Uuid::v7()), "");
}

TEST_F(Prices, AFuturePriceWaitsItsTurn) {
    const Uuid id = add_item(pool(), "P2", "Future", 1000);
    const Instant later = now() + std::chrono::hours(24);
    const PriceChanged changed = save_item_price(pool(), DEMO_TENANT, id, {1400, later});
    EXPECT_EQ(changed.effective_from, later);
    const auto listed = load_items(pool(), std::nullopt, "QBN", {std::string("P2"), std::nullopt, false});
    ASSERT_EQ(listed.size(), 1u);
    // The item keeps selling at 1000, and the queued 1400 is listed apart with its start, a day
    // ahead.
    EXPECT_EQ(listed[0].unit_price_minor, 1000);
    EXPECT_EQ(listed[0].next_price_minor, 1400);
    EXPECT_EQ(listed[0].next_price_from, later);
}

TEST_F(Prices, ChecksAndDefaults) {
    const Uuid id = add_item(pool(), "P3", "Ceiling", 1000);
    pool().execute(
        "UPDATE item SET ceiling_kind = 'gazetted', ceiling_minor = 12000, ceiling_currency = 'MUR' "
        "WHERE id = $1",
        {id});
    // No start is given in these calls, which means the price is to count from now.
    EXPECT_EQ(api_error([&] {
                  save_item_price(pool(), DEMO_TENANT, id, {0, std::nullopt});
              }).text(),
              "a selling price must be greater than zero");
    // One above the ceiling is refused, while 12000 itself is accepted further down, so the limit
    // is inclusive.
    EXPECT_EQ(api_error([&] {
                  save_item_price(pool(), DEMO_TENANT, id, {12001, std::nullopt});
              }).text(),
              "price 12001 is above this item's ceiling of 12000, so it could never be sold");
    // The price of 1 passes the other checks, so the unknown item is the sole reason for the
    // refusal.
    EXPECT_EQ(api_error([&] {
                  save_item_price(pool(), DEMO_TENANT, Uuid::v7(), {1, std::nullopt});
              }).kind(),
              ApiError::Kind::not_found);
    // The clock is read before the save, which gives a lower bound for the start that the writer
    // picks.
    const Instant before = now();
    const PriceChanged changed = save_item_price(pool(), DEMO_TENANT, id, {12000, std::nullopt});
    EXPECT_GE(changed.effective_from, before);
    // The start reported to the caller has to equal the stored one exactly, after its trip through
    // the database.
    EXPECT_EQ(load_price_history(pool(), DEMO_TENANT, id).front().valid_from, changed.effective_from);
}

// This test uses a shop of its own because it changes the channel of the price lists, which would
// break the price tests that share a suite.
TEST(PriceWriter, NeedsAnInStorePriceList) {
    auto shop = demo_shop();
    const Uuid id = add_item(shop.pool, "P4", "No list", std::nullopt);
    shop.pool.execute("UPDATE price_list SET channel = 'online'");
    EXPECT_EQ(api_error([&] {
                  save_item_price(shop.pool, DEMO_TENANT, id, {100, std::nullopt});
              }).text(),
              "price list 'in_store' not found");
    // The refusal leaves no entry behind.
    EXPECT_EQ(history_text(shop.pool, id), "");
}

}  // namespace
}  // namespace tarvenel::store::catalogue
