#pragma once
// What a signed-in person may do: 18 permissions in a fixed order, and the built-in roles.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvenel::store {

enum class Permission : uint8_t {
    sell,
    run_shift,
    void_line,
    void_bill,
    price_override,
    discount_line,
    discount_bill,
    issue_refund,
    refund_outside_window,
    no_sale_drawer,
    move_cash,
    manage_items,
    manage_prices,
    view_cost,
    view_reports,
    export_data,
    manage_users,
    manage_store,
};

inline constexpr std::size_t PERMISSION_COUNT = 18;

// Every permission in ordinal order.
const std::array<Permission, PERMISSION_COUNT>& all_permissions();

std::string_view permission_code(Permission p);
std::string_view permission_name(Permission p);
std::string_view describe_permission(Permission p);

// Exactly one of the 18 codes (case and blanks count); else ApiError bad_request
// "unknown permission '{}'".
Permission parse_permission(std::string_view code);
std::optional<Permission> find_permission(std::string_view code);

// An ordered set of permissions: iteration and lists follow the ordinal order, each once.
class PermissionSet {
  public:
    PermissionSet() = default;
    PermissionSet(std::initializer_list<Permission> ps) {
        for (auto p : ps) insert(p);
    }
    void insert(Permission p) { bits_ |= bit(p); }
    void insert_all(const PermissionSet& other) { bits_ |= other.bits_; }
    bool contains(Permission p) const { return (bits_ & bit(p)) != 0; }
    bool empty() const { return bits_ == 0; }
    std::size_t size() const { return static_cast<std::size_t>(__builtin_popcount(bits_)); }
    std::vector<Permission> list() const;
    bool operator==(const PermissionSet&) const = default;

  private:
    static uint32_t bit(Permission p) { return 1u << static_cast<unsigned>(p); }
    uint32_t bits_ = 0;
};

struct RolePreset {
    std::string code;
    std::string name;
    PermissionSet permissions;
};

RolePreset cashier_preset();
RolePreset supervisor_preset();
RolePreset manager_preset();
// The manager with "owner"/"Owner" and manage_users and manage_store added: all 18.
RolePreset owner_preset();

// The role of an account from its lookup row: code and name absent when it has no role ("none",
// "None"); granted codes that name no permission are skipped.
RolePreset permissions_from_codes(const std::optional<std::string>& role_code,
                                  const std::optional<std::string>& role_name, const std::vector<std::string>& granted);

// The descriptions of a list of permissions joined by " or ", as refusals word them.
std::string describe_any_of(const std::vector<Permission>& ps);

}  // namespace tarvenel::store
