/*
 * Checks the permission table, the parsing of codes and the roles built from them. A permission
 * has a code, a name and a description, and parsing a code leads back to the same permission.
 * Parsing a single code is strict and throws, while reading a role's stored grants drops codes it
 * does not know. The preset roles are then compared as sets, each one holding the smaller ones.
 */
#include "core/permissions.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace tarvenel::store {
namespace {

TEST(Permissions, CodesNamesAndDescriptionsFollowTheOrdinalOrder) {
    struct Row {
        Permission p;
        std::string_view code, name, description;
    };
    // A sample of the table. Descriptions are verb phrases because they complete a sentence such
    // as "this needs permission to change prices".
    const Row rows[] = {
        {Permission::sell, "sell", "Sell", "sell"},
        {Permission::run_shift, "run_shift", "RunShift", "run a shift"},
        {Permission::refund_outside_window, "refund_outside_window", "RefundOutsideWindow",
         "refund outside the return window"},
        {Permission::no_sale_drawer, "no_sale_drawer", "NoSaleDrawer", "open the drawer with no sale"},
        {Permission::manage_prices, "manage_prices", "ManagePrices", "change prices"},
        {Permission::view_cost, "view_cost", "ViewCost", "view cost and margin"},
        {Permission::manage_store, "manage_store", "ManageStore", "change store settings"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(permission_code(r.p), r.code);
        EXPECT_EQ(permission_name(r.p), r.name);
        EXPECT_EQ(describe_permission(r.p), r.description);
        EXPECT_EQ(parse_permission(r.code), r.p);
    }
    // Eighteen permissions with the last at ordinal 17 fit a numbering from 0 without gaps; adding
    // one changes both numbers.
    ASSERT_EQ(all_permissions().size(), 18u);
    EXPECT_EQ(static_cast<int>(all_permissions().back()), 17);
}

TEST(Permissions, ParseIsExact) {
    for (std::string_view bad : {"Sell", " sell", "sell ", "", "SELL"}) {
        try {
            parse_permission(bad);
            // Records the failure without leaving the loop, so the remaining spellings are still
            // tried.
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(e.text(), "unknown permission '" + std::string(bad) + "'");
        }
    }
}

TEST(Permissions, GrantsReadAsAnOrderedSetSkippingUnknownCodes) {
    // The repeated sell counts once, fly_plane is dropped, and sell comes before view_reports
    // although it was given after it: the list follows the ordinals.
    auto role = permissions_from_codes("clerk", "Clerk", {"view_reports", "sell", "fly_plane", "sell"});
    EXPECT_EQ(role.code, "clerk");
    EXPECT_EQ(role.permissions.list(), (std::vector{Permission::sell, Permission::view_reports}));

    // With no role at all the result is a named role that grants nothing, so callers need no
    // separate null case.
    auto none = permissions_from_codes(std::nullopt, std::nullopt, {});
    EXPECT_EQ(none.code, "none");
    EXPECT_EQ(none.name, "None");
    EXPECT_TRUE(none.permissions.empty());
}

TEST(Permissions, PresetsBuildOnEachOther) {
    auto cashier = cashier_preset(), supervisor = supervisor_preset(), manager = manager_preset(),
         owner = owner_preset();
    EXPECT_EQ(cashier.permissions.size(), 3u);
    EXPECT_EQ(supervisor.permissions.size(), 12u);
    // Sixteen of eighteen: the manager lacks just manage_users and manage_store, as the loop below
    // confirms, and holds everything else.
    EXPECT_EQ(manager.permissions.size(), 16u);
    EXPECT_EQ(owner.permissions.size(), 18u);
    for (auto p : cashier.permissions.list()) EXPECT_TRUE(supervisor.permissions.contains(p));
    for (auto p : supervisor.permissions.list()) EXPECT_TRUE(manager.permissions.contains(p));
    for (const auto& r : {cashier, supervisor, manager}) {
        EXPECT_FALSE(r.permissions.contains(Permission::manage_users)) << r.code;
        EXPECT_FALSE(r.permissions.contains(Permission::manage_store)) << r.code;
    }
    EXPECT_EQ((std::tuple{owner.code, owner.name}), (std::tuple{std::string("owner"), std::string("Owner")}));
    EXPECT_EQ(describe_any_of({Permission::manage_items, Permission::manage_prices}), "manage items or change prices");
}

}  // namespace
}  // namespace tarvenel::store
