// Texts longer than their member's bound are refused by the body reader with 400, naming the
// member and its bound, before any statement: an index row cannot hold a code or a name of a few
// thousand characters, and the database's refusal would be a 500. Texts at the bound are kept.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api_client.hpp"

namespace tarvenel::test {
namespace {

class TextBounds : public SignedInShopTest {
  protected:
    // A route under the store, or one of its own when it starts with /v1/.
    std::string path(std::string_view rest) const {
        return rest.starts_with("/v1/") ? std::string(rest) : "/v1/stores/" + shop.code + std::string(rest);
    }
};

// `n` characters, each two bytes in UTF-8: the bound counts characters, not bytes.
std::string text_of(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA9";
    return s;
}

TEST_F(TextBounds, LongTextsAreRefusedNamingTheMemberAndItsBound) {
    const std::string expense_category =
        pool()
            .query_one("SELECT id::text FROM ledger_category WHERE tenant_id = $1 AND direction = 'expense' LIMIT 1",
                       {shop.tenant_id})
            .get<std::string>(0);
    const struct {
        const char* route;  // under the store
        const char* member;
        std::size_t bound;
        std::function<nlohmann::json(const std::string&)> body;
        bool kept_at_bound = true;  // false where the route has rules of its own for the text
    } cases[] = {
        {"/items", "sku", 64,
         [](const std::string& t) {
             return nlohmann::json{
                 {"sku", t}, {"name", "Tea"}, {"tax_class", "VATSTD"}, {"uom", "each"}, {"unit_price_minor", 100}};
         }},
        {"/items", "name", 200,
         [](const std::string& t) {
             return nlohmann::json{
                 {"sku", "TEA"}, {"name", t}, {"tax_class", "VATSTD"}, {"uom", "each"}, {"unit_price_minor", 100}};
         }},
        {"/items", "barcodes[0]", 64,
         [](const std::string& t) {
             return nlohmann::json{{"sku", "MILK"}, {"name", "Milk"},          {"tax_class", "VATSTD"},
                                   {"uom", "each"}, {"unit_price_minor", 100}, {"barcodes", {t}}};
         },
         false},
        {"/categories", "code", 64,
         [](const std::string& t) {
             return nlohmann::json{{"code", t}, {"name", "Drinks"}};
         },
         false},
        {"/customers", "name", 200,
         [](const std::string& t) {
             return nlohmann::json{{"code", "C1"}, {"name", t}};
         }},
        {"/customers", "address", 2000,
         [](const std::string& t) {
             return nlohmann::json{{"code", "C2"}, {"name", "Anjali"}, {"address", t}};
         }},
        {"/suppliers", "name", 200,
         [](const std::string& t) {
             return nlohmann::json{{"code", "S1"}, {"name", t}};
         }},
        {"/suppliers", "code", 64,
         [](const std::string& t) {
             return nlohmann::json{{"code", t}, {"name", "Mill"}};
         }},
        // Texts whose records give no bound of their own take the reader's.
        {"/tills", "name", 500,
         [](const std::string& t) {
             return nlohmann::json{{"code", "07"}, {"name", t}};
         }},
        {"/ledger", "description", 500,
         [&](const std::string& t) {
             return nlohmann::json{{"category_id", expense_category},
                                   {"direction", "expense"},
                                   {"entry_date", "2024-03-05"},
                                   {"net_minor", 1000},
                                   {"description", t}};
         }},
        {"/v1/bills", "lines[0].description", 500,
         [&](const std::string& t) {
             return nlohmann::json{{"client_ref", Uuid::v7().str()},
                                   {"store_code", shop.code},
                                   {"till_code", "01"},
                                   {"kind", "tax_invoice"},
                                   {"issued_at", "2026-01-05T10:00:00Z"},
                                   {"fiscal_year", "26"},
                                   {"currency", "MUR"},
                                   {"lines",
                                    {{{"sku", "NONE"},
                                      {"description", t},
                                      {"qty_milli", 1000},
                                      {"uom", "each"},
                                      {"unit_price_minor", 100},
                                      {"taxable_minor", 100},
                                      {"tax_minor", 0},
                                      {"gross_minor", 100}}}},
                                   {"tenders", nlohmann::json::array()},
                                   {"taxable_minor", 100},
                                   {"tax_minor", 0},
                                   {"gross_minor", 100},
                                   {"round_off_minor", 0},
                                   {"payable_minor", 100}};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.member);
        const Answer refused = post(path(c.route), c.body(text_of(3000)), owner);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find(std::string(c.member) + ": a text of at most " + std::to_string(c.bound) +
                                    " characters was expected, got 3000"),
                  std::string::npos)
            << refused.body;
        // At the bound the record is kept (the refusal above was the bound's, not the route's).
        const Answer at_bound = post(path(c.route), c.body(text_of(c.bound)), owner);
        if (c.kept_at_bound) {
            EXPECT_LT(at_bound.status, 300) << at_bound.body;
        } else {
            EXPECT_EQ(at_bound.body.find("a text of at most"), std::string::npos) << at_bound.body;
        }
    }
}

}  // namespace
}  // namespace tarvenel::test
