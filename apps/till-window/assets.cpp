/*
 * Looks up the page files held in memory and prepares what is needed to serve them: the content
 * type, the security policy of HTML pages and the unpacked bytes. A path leads to a table entry,
 * whose compressed bytes then go through the decoder. The functions share no changing state, so
 * calls do not depend on each other. An unknown path or file kind gives an empty result, while
 * bytes that cannot be unpacked throw.
 */
#include "tarvenel/shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace tarvenel::shell {

// The result points into the caller's table, so it is valid only while that table's storage is;
// null means no entry matched.
const Asset* find_asset(AssetTable table, std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const auto& asset : table) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

std::optional<std::string_view> content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".wasm", "application/wasm"},         {".woff", "font/woff"},     {".woff2", "font/woff2"},
    };
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
    // slash at 5, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
    for (const auto& [extension, type] : TYPES) {
        if (path.substr(dot) == extension) return type;
    }
    return std::nullopt;
}

bool is_html(std::string_view path) { return path.ends_with(".html"); }

std::string content_security_policy(std::string_view script_hashes) {
    std::string script_src = "'self' 'wasm-unsafe-eval'";
    if (!script_hashes.empty()) {
        script_src += ' ';
        script_src += script_hashes;
    }
    // Inline styles stay allowed by 'unsafe-inline' alone: a hash next to it would switch it off.
    return "default-src 'self'; script-src " + script_src +
           "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; "
           "connect-src 'self' http: https:";
}

std::string brotli_decode(std::string_view compressed) {
    // The unique_ptr frees the decoder on the throwing paths as well.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) throw std::runtime_error("the asset decoder could not be created");
    std::string out;
    std::array<uint8_t, 65536> buffer{};
    auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    size_t available_in = compressed.size();
    while (true) {
        uint8_t* next_out = buffer.data();
        size_t available_out = buffer.size();
        const auto result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appended before the result is looked at, because the last round can carry bytes too.
        // With 1000 bytes of the buffer left unused, 64536 are taken.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) throw std::runtime_error("the asset has bytes after its end");
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All the input was offered at the start, so a call for more means a cut-off or empty
        // stream; decoding errors end here too.
        throw std::runtime_error("the asset is not a whole Brotli stream");
    }
}

}  // namespace tarvenel::shell
