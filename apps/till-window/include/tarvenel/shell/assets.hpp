#pragma once
// The web interface held in the program: each file Brotli-compressed at build time, served by
// its exact path on the till's own scheme. No window toolkit here.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvenel::shell {

// The till's page scheme and the origin of its pages.
inline constexpr std::string_view SCHEME = "tarvenel";
inline constexpr std::string_view ORIGIN = "tarvenel://app";

struct Asset {
    std::string_view path;    // "/index.html", "/assets/index-1a2b.js"
    std::string_view brotli;  // the file's bytes, compressed
    std::string_view hashes;  // HTML only: the CSP sources of its inline scripts ("'sha256-…' …")
};

using AssetTable = std::span<const Asset>;

// The web interface this program was built with (generated at build time).
AssetTable embedded_assets();

// The asset with exactly this path; "/" is "/index.html".
const Asset* find_asset(AssetTable table, std::string_view path);

// From the extension; none for a kind the till does not serve.
std::optional<std::string_view> content_type_for(std::string_view path);

bool is_html(std::string_view path);

// The policy of every HTML page, with its inline scripts' hashes in script-src.
std::string content_security_policy(std::string_view script_hashes);

// Throws std::runtime_error when the bytes are not a whole Brotli stream.
std::string brotli_decode(std::string_view compressed);

}  // namespace tarvenel::shell
