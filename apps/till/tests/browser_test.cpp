// The hand-off of the sign-in address to the system browser, with a recording stand-in for
// xdg-open: nothing here opens a real browser.

#include "tarvenel/till/browser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "pg_fixture.hpp"

namespace tarvenel::till {
namespace {

TEST(Browser, OnlyHttpsAddressesReachTheOpenerAsOneArgument) {
    test::TempDir dir;
    const auto opener = dir.path() / "xdg-open";
    const auto record = dir.path() / "argv";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << record.string() << "'\n";
    ::chmod(opener.c_str(), 0755);

    const std::string url = "https://accounts.google.com/o/oauth2/v2/auth?a=1&b=%20;$(touch)`id`";
    EXPECT_EQ(open_in_browser(url, opener), std::nullopt);
    for (const std::string bad : {"http://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)", "https://",
                                  "https://a b", "https://a\n--help", "-https://x", "HTTPS://x"}) {
        EXPECT_TRUE(open_in_browser(bad, opener).has_value()) << bad;
    }
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1\n" + url + "\n");
    EXPECT_TRUE(open_in_browser("https://x", dir.path() / "missing").has_value());
}

}  // namespace
}  // namespace tarvenel::till
