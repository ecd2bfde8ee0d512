// Categories: the code and name checks, duplicates, the retire switch and the item count.

#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "core/error.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;
using test::api_error;

// Checks what a category may look like and how it behaves once stored. The first test calls
// validate_category alone, with no database; the second walks one demo shop through creating,
// updating, retiring and counting. Its steps build on each other: the two categories made at the
// start are the ones later clashed with, listed and toggled, so moving a step changes what the
// following ones see.
TEST(CategoryChecks, CodeThenName) {
    struct Case {
        const char* code;
        const char* name;
        const char* result;  // cleaned code, or the message
    };
    // The row with both fields blank expects the code's message, so the code is checked before the
    // name.
    const Case cases[] = {
        {" dairy-1_b ", " Dairy ", "DAIRY-1_B"},
        {"   ", "Dairy", "a category needs a short code — letters, digits, - or _"},
        {"DAI RY", "Dairy", "a category needs a short code — letters, digits, - or _"},
        {"D.A", "Dairy", "a category needs a short code — letters, digits, - or _"},
        {"ÉPI", "Dairy", "a category needs a short code — letters, digits, - or _"},
        {"", " ", "a category needs a short code — letters, digits, - or _"},
        {"OK", " \t", "a category needs a name"},
    };
    for (const auto& c : cases) {
        // result serves both outcomes: a body wrongly accepted fails on clean.code, since result
        // then holds the message.
        try {
            const SaveCategory clean = validate_category({c.code, c.name, 0});
            EXPECT_EQ(clean.code, c.result) << c.code;
            EXPECT_EQ(clean.name, "Dairy");
        } catch (const ApiError& e) {
            EXPECT_EQ(e.text(), c.result) << c.code;
        }
    }
}

TEST(Categories, CreateUpdateRetireAndCount) {
    auto shop = demo_shop();
    db::Pool& pool = shop.pool;
    const CategoryView dairy = save_new_category(pool, std::nullopt, "QBN", {" dairy ", "Dairy", 0});
    EXPECT_EQ(
        json::write(dairy).dump(),
        R"({"id":")" + dairy.id.str() + R"(","code":"DAIRY","name":"Dairy","sort_order":0,"active":true,"items":0})");
    // "Dairy" is cleaned to DAIRY before the look-up, so codes that differ in case alone clash.
    EXPECT_EQ(api_error([&] {
                  save_new_category(pool, std::nullopt, "QBN", {"Dairy", "Again", 0});
              }).text(),
              "a category coded DAIRY already exists");
    // Both the store and the body are bad here; the store is reported first.
    EXPECT_EQ(api_error([&] {
                  save_new_category(pool, std::nullopt, "qbn", {"", "", 0});
              }).text(),
              "store 'qbn' not found");
    const CategoryView bakery = save_new_category(pool, std::nullopt, "QBN", {"BAKERY", "Bakery", 0});
    EXPECT_EQ(api_error([&] {
                  save_category(pool, DEMO_TENANT, bakery.id, {"dairy", "Bakery", 0});
              }).text(),
              "a category coded DAIRY already exists");
    EXPECT_EQ(save_category(pool, DEMO_TENANT, bakery.id, {"BAKERY", "Bread", -1}).name, "Bread");
    // The message goes on with a random id, so its start is all that can be compared.
    EXPECT_EQ(api_error([&] {
                  save_category(pool, DEMO_TENANT, Uuid::v7(), {"X", "Y", 0});
              })
                  .text()
                  .find("category '"),
              0u);
    // An unknown id again, now with a blank name: the body is checked before the category is
    // looked up.
    EXPECT_EQ(api_error([&] {
                  save_category(pool, DEMO_TENANT, Uuid::v7(), {"X", "", 0});
              }).text(),
              "a category needs a name");

    SaveItem milk = save_item_body("MILKX");
    milk.category_code = " dairy ";
    const Uuid milk_id = save_new_item(pool, std::nullopt, "QBN", milk).id;
    EXPECT_EQ(load_category(pool, dairy.id).items, 1);
    // Retiring the item takes it out of the count; it is restored for the next step.
    toggle_item(pool, DEMO_TENANT, milk_id);
    EXPECT_EQ(load_category(pool, dairy.id).items, 0);
    toggle_item(pool, DEMO_TENANT, milk_id);

    // Retiring a category leaves its items attached and counted.
    EXPECT_FALSE(toggle_category(pool, DEMO_TENANT, dairy.id).active);
    EXPECT_EQ(load_category(pool, dairy.id).items, 1);
    std::string listed;
    for (const auto& c : load_categories(pool, std::nullopt, "QBN", false)) listed += c.code + " ";
    EXPECT_EQ(listed, "BAKERY ");
    listed.clear();
    for (const auto& c : load_categories(pool, std::nullopt, "QBN", true)) listed += c.code + " ";
    EXPECT_EQ(listed, "BAKERY DAIRY ");
    EXPECT_TRUE(toggle_category(pool, DEMO_TENANT, dairy.id).active);
    EXPECT_EQ(api_error([&] { toggle_category(pool, DEMO_TENANT, Uuid::v7()); }).kind(), ApiError::Kind::not_found);
}

}  // namespace
}  // namespace tarvenel::store::catalogue
