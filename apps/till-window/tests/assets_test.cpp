// The asset table: exact paths, content types, the page policy and the packed bytes.

#include "tarvenel/shell/assets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace tarvenel::shell {
namespace {

TEST(Assets, ExactPathsOnly) {
    // The expected pointers refer into this local table, so the comparison is by address: the
    // lookup has to return the very entry, not an equal one. The other two fields stay empty
    // because the path alone decides the match.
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
    // "/" is the one alias and gives the entry of "/index.html". Nothing else is normalised: case,
    // a doubled or trailing slash and ".." all miss, so "/assets/../index.html" finds nothing
    // although it would resolve to the first entry.
    for (const auto& c : cases) EXPECT_EQ(find_asset(table, c.path), c.found) << c.path;
}

TEST(Assets, ContentTypeFromTheExtension) {
    struct Case {
        std::string path;
        // No value means the extension is not on the list. Only the last extension of the file
        // name counts: "/index.html.map" is judged as ".map", and the dot in the folder name
        // "/assets.d" gives "noextension" no type.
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
    // The whole policy is compared as one string, so a reordered or added directive fails here
    // too. The hashes go in after 'wasm-unsafe-eval', separated by one space.
    EXPECT_EQ(content_security_policy("'sha256-abc=' 'sha256-def='"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-abc=' 'sha256-def='; style-src 'self' "
              "'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:");
    // Without hashes the separating space goes as well: the directive ends directly in
    // 'wasm-unsafe-eval' and its semicolon.
    EXPECT_EQ(content_security_policy(""),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; font-src "
              "'self' data:; img-src 'self' data: blob:; connect-src 'self' http: https:");
}

TEST(Assets, EmbeddedPagesUnpackToTheirFiles) {
    const Asset* page = find_asset(embedded_assets(), "/");
    ASSERT_NE(page, nullptr);
    const std::string html = brotli_decode(page->brotli);
    EXPECT_TRUE(html.starts_with("<!doctype html>")) << html.substr(0, 40);
#ifdef TARVENEL_EMBEDS_WEB_BUILD
    // The built interface runs under the policy as it stands: no inline script to hash.
    EXPECT_EQ(page->hashes, "");
    // This text matches only a tag without attributes; a tag that loads its script from a file
    // carries a src and is not meant.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
#else
    EXPECT_TRUE(page->hashes.starts_with("'sha256-")) << page->hashes;
#endif
    // Each packed file needs a known type, so a new kind of file in the bundle also needs its
    // extension in content_type_for.
    for (const auto& asset : embedded_assets()) {
        EXPECT_TRUE(content_type_for(asset.path).has_value()) << asset.path << " would not be served";
    }
    // A stream cut in half and a whole stream with one byte after it both have to throw, so
    // damaged data never passes as a shorter page.
    EXPECT_THROW(brotli_decode(std::string_view(page->brotli).substr(0, page->brotli.size() / 2)), std::runtime_error);
    EXPECT_THROW(brotli_decode(std::string(page->brotli) + "x"), std::runtime_error);
}

#ifdef TARVENEL_EMBEDS_WEB_BUILD
// One script and one stylesheet (no split bundle), at most one pricing module, and the two faces
// in exactly their weights and subsets, each in both formats: nothing else rides along.
TEST(Assets, TheBuiltInterfaceIsTheFileSetOfThePage) {
    const std::regex script(R"(/assets/index-[A-Za-z0-9_-]+\.js)");
    const std::regex style(R"(/assets/index-[A-Za-z0-9_-]+\.css)");
    const std::regex wasm(R"(/assets/tarvenel_wasm_bg-[A-Za-z0-9_-]+\.wasm)");
    // The groups are face, subset, weight and format. The subset may hold hyphens itself:
    // "/assets/archivo-latin-ext-400-normal-Ab1.woff2" is counted under "archivo 400 latin-ext
    // woff2".
    const std::regex font(R"(/assets/(archivo|ibm-plex-mono)-([a-z-]+)-(\d00)-normal-[A-Za-z0-9_-]+\.(woff2?))");
    std::map<std::string, int> count;
    std::map<std::string, int> faces;
    for (const auto& asset : embedded_assets()) {
        // The match results point into this string, so it has to be a named copy that outlives
        // their use below.
        const std::string p(asset.path);
        std::smatch m;
        if (p == "/index.html")
            ++count["page"];
        else if (std::regex_match(p, script))
            ++count["script"];
        else if (std::regex_match(p, style))
            ++count["style"];
        else if (std::regex_match(p, wasm))
            ++count["wasm"];
        else if (std::regex_match(p, m, font))
            ++faces[m[1].str() + " " + m[3].str() + " " + m[2].str() + " " + m[4].str()];
        else
            ADD_FAILURE() << "unexpected file " << p;
    }
    // A kind that never turned up reads as 0 here, so a missing file fails the check like a
    // duplicate does.
    EXPECT_EQ(count["page"], 1);
    EXPECT_EQ(count["script"], 1);
    EXPECT_EQ(count["style"], 1);
    EXPECT_LE(count["wasm"], 1);
    // This comes to 4 x 3 x 2 = 24 entries for the first face and 3 x 5 x 2 = 30 for the second.
    // Comparing the whole maps catches a missing file, an extra one and a duplicate, whose count
    // would be 2.
    std::map<std::string, int> expected;
    for (const char* format : {"woff", "woff2"}) {
        for (const char* weight : {"400", "500", "600", "700"}) {
            for (const char* subset : {"latin", "latin-ext", "vietnamese"}) {
                expected[std::string("archivo ") + weight + " " + subset + " " + format] = 1;
            }
        }
        for (const char* weight : {"400", "500", "600"}) {
            for (const char* subset : {"latin", "latin-ext", "vietnamese", "cyrillic", "cyrillic-ext"}) {
                expected[std::string("ibm-plex-mono ") + weight + " " + subset + " " + format] = 1;
            }
        }
    }
    EXPECT_EQ(faces, expected);
    const std::string css = brotli_decode(find_asset(embedded_assets(),
                                                     [] {
                                                         // Part of the stylesheet's name varies with the
                                                         // build, so it is found by its ending.
                                                         for (const auto& asset : embedded_assets()) {
                                                             if (asset.path.ends_with(".css")) return asset.path;
                                                         }
                                                         return std::string_view();
                                                     }())
                                              ->brotli);
    // The licence has to travel inside the stylesheet, since a file of its own would fail the file
    // set check above.
    EXPECT_NE(css.find("SIL Open Font License"), std::string::npos) << "the fonts' licence is not shipped";
}
#endif

}  // namespace
}  // namespace tarvenel::shell
