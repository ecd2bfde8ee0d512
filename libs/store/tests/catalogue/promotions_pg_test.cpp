// Promotion rules: the order and texts of the checks, the item a rule names, the view, and a
// change that stands only together with its audit row.

#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "core/error.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;
using test::api_error;
using test::count;

// A rule that passes the checks as it stands: 1000 basis points are 10%. Tests change a few fields
// of it, so a refusal can be put down to those fields.
SavePromotion percent_rule(std::string code = "TEN") {
    SavePromotion p;
    p.code = std::move(code);
    p.name = "Ten off";
    p.kind = "percent_off";
    p.scope = "all";
    p.percent_bps = 1000;
    return p;
}

// The shop is made once and shared by the tests, and what they save stays in it. New tests need
// codes of their own, and one that lists promotions also sees those left by earlier tests.
class Promotions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shop_ = std::make_unique<DemoShop>(demo_shop());
        add_item(shop_->pool, "abc1", "Lower-case SKU");
        // Two SKUs that differ in case alone. A rule naming 'twin' could mean either, which the
        // refusal table relies on.
        add_item(shop_->pool, "twin", "Twin one");
        add_item(shop_->pool, "Twin", "Twin two");
        shop_->pool.execute("INSERT INTO item_category (id, tenant_id, code, name) VALUES ($1, $2, 'DAIRY', 'Dairy')",
                            {Uuid::v7(), DEMO_TENANT});
    }
    static void TearDownTestSuite() { shop_.reset(); }
    static db::Pool& pool() { return shop_->pool; }
    // Runs the checks without the save and returns the rule in its normalised form.
    static SavePromotion check(const SavePromotion& p) { return validate_promotion(pool(), DEMO_TENANT, p); }
    static inline std::unique_ptr<DemoShop> shop_;
};

struct PromotionCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(SavePromotion&);
    const char* message;
};

const PromotionCase REFUSALS[] = {
    {"one-letter code", [](SavePromotion& p) { p.code = "A"; }, "the code is 2 to 12 letters or digits"},
    {"13 letters", [](SavePromotion& p) { p.code = "ABCDEFGHIJKLM"; }, "the code is 2 to 12 letters or digits"},
    {"hyphen", [](SavePromotion& p) { p.code = "AB-1"; }, "the code is 2 to 12 letters or digits"},
    {"blank name", [](SavePromotion& p) { p.name = "  "; },
     "the promotion needs a name — it is printed on the receipt"},
    {"code before name",
     [](SavePromotion& p) {
         // Both fields are wrong here, and the message shows which check comes first.
         p.code = "-";
         p.name = "";
     },
     "the code is 2 to 12 letters or digits"},
    {"percent 0", [](SavePromotion& p) { p.percent_bps = 0; }, "a percentage off is between 0.01% and 100%"},
    {"percent 10001", [](SavePromotion& p) { p.percent_bps = 10001; }, "a percentage off is between 0.01% and 100%"},
    {"percent absent", [](SavePromotion& p) { p.percent_bps.reset(); }, "a percentage off is between 0.01% and 100%"},
    {"amount 0",
     [](SavePromotion& p) {
         // The percentage of the base rule is still set, but it is the amount that is judged once
         // the kind is amount_off.
         p.kind = "amount_off";
         p.amount_minor = 0;
     },
     "an amount off must be more than nothing"},
    {"buy 1",
     [](SavePromotion& p) {
         // Paying for 0 is less than buying 1, so what fails is the lower bound of 2 on N.
         p.kind = "multibuy";
         p.buy_qty = 1;
         p.pay_qty = 0;
     },
     "a multibuy is buy N pay for M, with M smaller than N and N at least 2"},
    {"pay absent",
     [](SavePromotion& p) {
         // A missing quantity gets the same message as a wrong one.
         p.kind = "multibuy";
         p.buy_qty = 3;
     },
     "a multibuy is buy N pay for M, with M smaller than N and N at least 2"},
    {"multibuy for all",
     [](SavePromotion& p) {
         // Three for two is a valid pair, so the check gets as far as the scope, which is still
         // 'all' from the base rule.
         p.kind = "multibuy";
         p.buy_qty = 3;
         p.pay_qty = 2;
     },
     "a multibuy is for one item — the units must be the same thing"},
    {"multibuy by weight",
     [](SavePromotion& p) {
         p.kind = "multibuy";
         p.buy_qty = 3;
         p.pay_qty = 2;
         p.scope = "item";
         // The SKU is given in lower case and still found, or the message would be that the item
         // is not found.
         p.sku = "pltfrs";
     },
     "a multibuy needs an item sold by the piece, not by weight"},
    {"kind in capitals", [](SavePromotion& p) { p.kind = "Percent_off"; }, "'Percent_off' is not a promotion kind"},
    {"scope in capitals", [](SavePromotion& p) { p.scope = "Item"; }, "'Item' is not a scope"},
    {"no item", [](SavePromotion& p) { p.scope = "item"; }, "choose the item"},
    {"blank item",
     [](SavePromotion& p) {
         p.scope = "item";
         // Spaces alone count as no item at all, so there is no search for an empty SKU.
         p.sku = "  ";
     },
     "choose the item"},
    {"unknown item",
     [](SavePromotion& p) {
         p.scope = "item";
         // The message shows the SKU trimmed and in capitals, the form in which it was looked up.
         p.sku = " nope ";
     },
     "item 'NOPE' not found"},
    {"two items by case",
     [](SavePromotion& p) {
         p.scope = "item";
         // Neither SKU is spelled TWIN and two match it by case, so the rule is refused rather
         // than given to one of them.
         p.sku = "twin";
     },
     "item 'TWIN' not found"},
    {"no category", [](SavePromotion& p) { p.scope = "category"; }, "choose the category"},
    {"unknown category",
     [](SavePromotion& p) {
         p.scope = "category";
         p.category_code = "bakery";
     },
     "category 'BAKERY' not found"},
    {"ends before it starts",
     [](SavePromotion& p) {
         // The end is one day before the start. Equal dates are allowed, as the next test shows.
         p.starts_on = parse_calendar_date("2025-03-02");
         p.ends_on = parse_calendar_date("2025-03-01");
     },
     "the promotion ends before it starts"},
};

TEST_F(Promotions, RefusalsInCheckOrder) {
    for (const auto& c : REFUSALS) {
        // A fresh rule for each row keeps one change from reaching the next.
        SavePromotion p = percent_rule();
        c.change(p);
        EXPECT_EQ(api_error([&] { check(p); }).text(), c.message) << c.label;
    }
}

TEST_F(Promotions, NormalisesTheBody) {
    SavePromotion p = percent_rule(" ab12 ");
    // Outer blanks go, and inner runs of spaces or tabs become one space.
    p.name = "  Ten   off\tall ";
    // These three fields have no meaning for a percentage on everything. They are cleared and not
    // refused, and X and Y are not looked up, though neither exists.
    p.sku = "X";
    p.category_code = "Y";
    p.amount_minor = 5;
    const SavePromotion n = check(p);
    EXPECT_EQ(n.code, "AB12");
    EXPECT_EQ(n.name, "Ten off all");
    EXPECT_FALSE(n.sku);
    EXPECT_FALSE(n.category_code);
    EXPECT_FALSE(n.amount_minor);

    SavePromotion item = percent_rule();
    item.scope = "item";
    item.sku = " cok15l ";
    EXPECT_EQ(check(item).sku, "COK15L");
    // An item that keeps a lower-case SKU: the rule stores that SKU, as the tills match it.
    item.sku = "ABC1";
    EXPECT_EQ(check(item).sku, "abc1");
    item.kind = "multibuy";
    item.percent_bps.reset();
    // Buy 2 pay for 0 is valid, since M has only to be smaller than N. The stored SKU keeps its
    // lower case for a multibuy too.
    item.buy_qty = 2;
    item.pay_qty = 0;
    EXPECT_EQ(check(item).sku, "abc1");

    SavePromotion cat = percent_rule();
    cat.scope = "category";
    cat.category_code = " dairy ";
    EXPECT_EQ(check(cat).category_code, "DAIRY");
    // A promotion may start and end on the same day.
    cat.starts_on = cat.ends_on = parse_calendar_date("2025-03-01");
    EXPECT_NO_THROW(check(cat));
}

TEST_F(Promotions, CreateUpdateRetireWithTheirAuditRows) {
    SavePromotion p = percent_rule("LOW1");
    p.scope = "item";
    p.sku = "abc1";
    const PromotionView made = save_new_promotion(pool(), shop_->owner, "QBN", p);
    // The whole text is compared, so the order of the fields and the nulls for unused ones are
    // fixed as well. Without dates an active rule is live at once.
    EXPECT_EQ(json::write(made).dump(),
              R"({"id":")" + made.id.str() +
                  R"(","code":"LOW1","name":"Ten off","kind":"percent_off","scope":"item","sku":"abc1",)"
                  R"("item_name":"Lower-case SKU","category_code":null,"category_name":null,"percent_bps":1000,)"
                  R"("amount_minor":null,"buy_qty":null,"pay_qty":null,"starts_on":null,"ends_on":null,)"
                  R"("active":true,"live":true})");
    EXPECT_EQ(api_error([&] { save_new_promotion(pool(), shop_->owner, "QBN", p); }).text(),
              "code LOW1 is already in use");

    const PromotionView off = switch_off_promotion(pool(), shop_->owner, made.id);
    EXPECT_FALSE(off.active);
    EXPECT_FALSE(off.live);
    // Switching off a rule that is already off succeeds and still writes an audit row, which the
    // count below includes.
    switch_off_promotion(pool(), shop_->owner, made.id);
    p.starts_on = parse_calendar_date("2099-01-01");
    const PromotionView back = save_promotion(pool(), shop_->owner, made.id, p);  // no `active`: back on
    EXPECT_TRUE(back.active);
    // Active and live are separate: the rule is switched on, but its start in 2099 is still ahead.
    EXPECT_FALSE(back.live);
    EXPECT_EQ(back.starts_on, "2099-01-01");
    // The four rows are the creation, the two switch-offs and the save that turned it on again.
    // The refused second creation added none.
    EXPECT_EQ(count(pool(),
                    "SELECT count(*) FROM audit_event WHERE action = 'catalogue.price_changed' AND subject = "
                    "'promotion LOW1' AND actor_id = $1",
                    {shop_->owner.user_id}),
              4);

    SavePromotion another = percent_rule("OTHER");
    another.name = "Another";
    const PromotionView other = save_new_promotion(pool(), shop_->owner, "QBN", another);
    // An update may not take the code of another promotion either; p still carries LOW1.
    EXPECT_EQ(api_error([&] { save_promotion(pool(), shop_->owner, other.id, p); }).text(),
              "code LOW1 is already in use");
    std::string listed;
    for (const auto& v : load_promotions(pool(), std::nullopt, "QBN", true)) listed += v.code + " ";
    // Both are active at this point, and OTHER comes first although it was made later.
    EXPECT_EQ(listed, "OTHER LOW1 ");
    switch_off_promotion(pool(), shop_->owner, other.id);
    listed.clear();
    for (const auto& v : load_promotions(pool(), std::nullopt, "QBN", true)) listed += v.code + " ";
    // Once switched off, OTHER falls behind LOW1, so active promotions are listed before the
    // others.
    EXPECT_EQ(listed, "LOW1 OTHER ");
    // With false as the last argument the switched-off one is left out. LOW1 stays, although it is
    // not live yet.
    EXPECT_EQ(load_promotions(pool(), std::nullopt, "QBN", false).size(), 1u);
    EXPECT_EQ(api_error([&] { switch_off_promotion(pool(), shop_->owner, Uuid::v7()); }).kind(),
              ApiError::Kind::not_found);
}

// The audit row belongs to the change: when it cannot be written, the change does not stand, and
// the request can simply be sent again.
TEST_F(Promotions, AFailedAuditRowTakesTheChangeWithIt) {
    // A copy of the owner's session in which the user id alone differs, so nothing but the audit
    // row can fail.
    Session stranger = shop_->owner;
    stranger.user_id = Uuid::v7();  // no such account: the audit row's actor breaks its key
    EXPECT_THROW(save_new_promotion(pool(), stranger, "QBN", percent_rule("AUD1")), db::DbError);
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM promotion WHERE code = 'AUD1'"), 0);
    // The same code can be used at once by the owner, so the failed attempt did not keep it taken.
    const PromotionView made = save_new_promotion(pool(), shop_->owner, "QBN", percent_rule("AUD1"));

    SavePromotion renamed = percent_rule("AUD1");
    renamed.name = "Renamed";
    EXPECT_THROW(save_promotion(pool(), stranger, made.id, renamed), db::DbError);
    EXPECT_THROW(switch_off_promotion(pool(), stranger, made.id), db::DbError);
    // Read back from the database after both failures: the old name shows that the save was
    // undone, and the active flag that the switch-off was.
    const PromotionView now_view = load_promotion(pool(), made.id);
    EXPECT_EQ(now_view.name, "Ten off");
    EXPECT_TRUE(now_view.active);
}

}  // namespace
}  // namespace tarvenel::store::catalogue
