#pragma once
// The signed-in person of a request, as the session check attaches it to the request.

#include <optional>
#include <string>

#include "core/permissions.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store {

struct Session {
    Uuid id;
    Uuid user_id;
    Uuid tenant_id;
    std::optional<std::string> till_code;
    std::string display_name;
    std::string role_code;  // "none" when the account has no role
    std::string role_name;  // "None" when the account has no role
    PermissionSet permissions;

    Session clone() const { return *this; }
};

}  // namespace tarvenel::store
