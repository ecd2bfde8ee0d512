/*
 * Gives permissions their texts, finds them by code and builds the roles. One table, indexed by
 * the enum's ordinal, serves every text and lookup. The built-in roles form a chain in which each
 * preset starts from the one below and adds to it, so a change to the cashier reaches all four. An
 * account's own role is assembled from its granted codes instead.
 */
#include "core/permissions.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace tarvenel::store {
namespace {

struct Texts {
    std::string_view code, name, description;
};

// Row i belongs to the enumerator with value i, so the rows must keep the order of Permission.
// Swapped rows compile, yet give each permission the other's code. A missing row would leave an
// empty code at the end, while one too many does not compile.
constexpr std::array<Texts, PERMISSION_COUNT> TEXTS = {{
    {"sell", "Sell", "sell"},
    {"run_shift", "RunShift", "run a shift"},
    {"void_line", "VoidLine", "void a line"},
    {"void_bill", "VoidBill", "void a bill"},
    {"price_override", "PriceOverride", "override a price"},
    {"discount_line", "DiscountLine", "discount a line"},
    {"discount_bill", "DiscountBill", "discount a bill"},
    {"issue_refund", "IssueRefund", "issue a refund"},
    {"refund_outside_window", "RefundOutsideWindow", "refund outside the return window"},
    {"no_sale_drawer", "NoSaleDrawer", "open the drawer with no sale"},
    {"move_cash", "MoveCash", "move cash"},
    {"manage_items", "ManageItems", "manage items"},
    {"manage_prices", "ManagePrices", "change prices"},
    {"view_cost", "ViewCost", "view cost and margin"},
    {"view_reports", "ViewReports", "view reports"},
    {"export_data", "ExportData", "export data"},
    {"manage_users", "ManageUsers", "manage users"},
    {"manage_store", "ManageStore", "change store settings"},
}};

// There is no bounds check: `p` must be one of the enumerators, not a number cast from outside.
const Texts& texts(Permission p) { return TEXTS[static_cast<std::size_t>(p)]; }

}  // namespace

// Built once, on the first call; the cast relies on the enumerators running from 0 without gaps.
const std::array<Permission, PERMISSION_COUNT>& all_permissions() {
    static const auto list = [] {
        std::array<Permission, PERMISSION_COUNT> a{};
        for (std::size_t i = 0; i < PERMISSION_COUNT; ++i) a[i] = static_cast<Permission>(i);
        return a;
    }();
    return list;
}

std::string_view permission_code(Permission p) { return texts(p).code; }
std::string_view permission_name(Permission p) { return texts(p).name; }
std::string_view describe_permission(Permission p) { return texts(p).description; }

std::optional<Permission> find_permission(std::string_view code) {
    for (std::size_t i = 0; i < PERMISSION_COUNT; ++i) {
        if (TEXTS[i].code == code) return static_cast<Permission>(i);
    }
    return std::nullopt;
}

Permission parse_permission(std::string_view code) {
    if (auto p = find_permission(code)) return *p;
    throw ApiError::bad_request(fmt::format("unknown permission '{}'", code));
}

// Walking the full list and testing each bit gives ordinal order whatever the order of insertion:
// a set filled with move_cash and then sell lists sell first.
std::vector<Permission> PermissionSet::list() const {
    std::vector<Permission> out;
    for (auto p : all_permissions()) {
        if (contains(p)) out.push_back(p);
    }
    return out;
}

RolePreset cashier_preset() {
    return {"cashier", "Cashier", {Permission::sell, Permission::run_shift, Permission::issue_refund}};
}

// Adds 9 permissions to the cashier's 3, which makes 12. Code and name must be overwritten, since
// the copy still carries the cashier's.
RolePreset supervisor_preset() {
    RolePreset r = cashier_preset();
    r.code = "supervisor";
    r.name = "Supervisor";
    r.permissions.insert_all({Permission::void_line, Permission::void_bill, Permission::price_override,
                              Permission::discount_line, Permission::discount_bill, Permission::refund_outside_window,
                              Permission::no_sale_drawer, Permission::move_cash, Permission::view_reports});
    return r;
}

// 12 from the supervisor and 4 more make 16.
RolePreset manager_preset() {
    RolePreset r = supervisor_preset();
    r.code = "manager";
    r.name = "Manager";
    r.permissions.insert_all(
        {Permission::manage_items, Permission::manage_prices, Permission::view_cost, Permission::export_data});
    return r;
}

// The last 2 bring it to 18. Nothing ties this to PERMISSION_COUNT: a new permission reaches the
// owner only when one of the presets in the chain names it.
RolePreset owner_preset() {
    RolePreset r = manager_preset();
    r.code = "owner";
    r.name = "Owner";
    r.permissions.insert_all({Permission::manage_users, Permission::manage_store});
    return r;
}

RolePreset permissions_from_codes(const std::optional<std::string>& role_code,
                                  const std::optional<std::string>& role_name,
                                  const std::vector<std::string>& granted) {
    RolePreset r;
    r.code = role_code.value_or("none");
    r.name = role_name.value_or("None");
    for (const auto& code : granted) {
        // Uses find_permission and not parse_permission, which would throw: one unknown code then
        // costs the account that single grant, not the whole lookup.
        if (auto p = find_permission(code)) r.permissions.insert(*p);
    }
    return r;
}

// {sell, move_cash} gives "sell or move cash"; an empty list gives an empty string.
std::string describe_any_of(const std::vector<Permission>& ps) {
    std::string out;
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (i) out += " or ";
        out += describe_permission(ps[i]);
    }
    return out;
}

}  // namespace tarvenel::store
