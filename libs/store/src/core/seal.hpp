#pragma once
// Secrets the store keeps in its database (the fiscal gateway's key, the Drive credential) are
// sealed with AES-256-GCM under a key that lives outside the database and its dumps: a file of
// mode 0600 in the data folder, made on the first seal. A restored dump from another machine
// therefore carries nothing usable without that machine's key file.
//
// Sealed form: "v1:" + Base64(96-bit nonce || ciphertext || 128-bit tag). The caller's
// additional data binds a sealed value to its owner (a store's id, "drive_credential"), so a
// value copied to another owner does not open.

#include <optional>
#include <string>
#include <string_view>

#include "tarvenel/store/config.hpp"

namespace tarvenel::store {

inline constexpr std::string_view SEAL_KEY_FILE_NAME = "fiscal-seal.key";

// Seals `plain`, creating the key file when it does not exist yet. Throws ApiError::tooling when
// the key file cannot be made or read, or holds no key of the right size.
std::string seal(const StoreConfig& config, std::string_view aad, std::string_view plain);

// The plain text, or none when the value cannot be unsealed on this machine: not the sealed form,
// sealed under another key or other additional data, tampered with, or no key file at all.
std::optional<std::string> unseal(const StoreConfig& config, std::string_view aad, std::string_view sealed);

}  // namespace tarvenel::store
