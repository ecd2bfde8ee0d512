#pragma once
// The stored refresh token, sealed under the machine's key: a dump carries it, but only the
// machine whose key file sealed it can use it.

#include <optional>
#include <string>
#include <string_view>

#include "core/state.hpp"

namespace tarvenel::store::backup::drive {

// The column as stored; none when no account is connected.
std::optional<std::string> sealed_refresh_token(db::Database& db);
// None when the value does not open here (another machine's key, no key file, not sealed).
std::optional<std::string> unseal_refresh_token(const AppState& state, std::string_view sealed);
// Throws ApiError::tooling when the key file cannot be made or read.
std::string seal_refresh_token(const AppState& state, std::string_view token);

}  // namespace tarvenel::store::backup::drive
