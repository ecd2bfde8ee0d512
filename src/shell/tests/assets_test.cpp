// The asset table: exact paths, content types, the page policy and the packed bytes.

#include "tarvenel/shell/assets.hpp"

#include <gtest/gtest.h>

namespace tarvenel::shell {
namespace {

TEST(Assets, ExactPathsOnly) {
    const Asset table[] = {{"/index.html", "", ""}, {"/assets/index-1a.js", "", ""}};
    struct Case {
        std::string path;
        const Asset* found;
    } cases[] = {
        {"/", &table[0]},
        {"/index.html", &table[0]},
        {"/assets/index-1a.js", &table[1]},
        {"", nullptr},
        {"index.html", nullptr},
        {"/INDEX.HTML", nullptr},
        {"/index.html/", nullptr},
        {"//index.html", nullptr},
        {"/assets/../index.html", nullptr},
        {"/assets/", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(find_asset(table, c.path), c.found) << c.path;
}

TEST(Assets, ContentTypeFromTheExtension) {
    struct Case {
        std::string path;
        std::optional<std::string_view> type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"}, {"/assets/index-9f.js", "text/javascript"},
        {"/assets/index-9f.css", "text/css"},        {"/assets/tarvenel_wasm_bg-77.wasm", "application/wasm"},
        {"/assets/archivo-400.woff", "font/woff"},   {"/assets/archivo-400.woff2", "font/woff2"},
        {"/assets/readme.txt", std::nullopt},        {"/assets.d/noextension", std::nullopt},
        {"/index.html.map", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Assets, PolicyCarriesTheScriptHashes) {
    EXPECT_EQ(content_security_policy("'sha256-abc=' 'sha256-def='"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-abc=' 'sha256-def='; style-src 'self' "
              "'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:");
    EXPECT_EQ(content_security_policy(""),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; font-src "
              "'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:");
}

TEST(Assets, EmbeddedPagesUnpackToTheirFiles) {
    const Asset* page = find_asset(embedded_assets(), "/");
    ASSERT_NE(page, nullptr);
    const std::string html = brotli_decode(page->brotli);
    EXPECT_TRUE(html.starts_with("<!doctype html>")) << html.substr(0, 40);
    EXPECT_TRUE(page->hashes.starts_with("'sha256-")) << page->hashes;
    for (const auto& asset : embedded_assets()) {
        EXPECT_TRUE(content_type_for(asset.path).has_value()) << asset.path << " would not be served";
    }
    EXPECT_THROW(brotli_decode(std::string_view(page->brotli).substr(0, page->brotli.size() / 2)), std::runtime_error);
    EXPECT_THROW(brotli_decode(std::string(page->brotli) + "x"), std::runtime_error);
}

}  // namespace
}  // namespace tarvenel::shell
