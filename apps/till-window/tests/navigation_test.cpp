// Which addresses the window follows, which go to the system browser and which are refused.

#include "tarvenel/shell/navigation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvenel::shell {
namespace {

TEST(Navigation, OwnPagesStayHttpsGoesToTheBrowserOwnFilesAreSavedTheRestIsRefused) {
    struct Case {
        std::string uri;
        Destination destination;
    } cases[] = {
        {"tarvenel://app/index.html", Destination::window},
        {"tarvenel://app", Destination::window},
        {"tarvenel://app/", Destination::window},
        {"tarvenel://app/assets/app.js?v=1#top", Destination::window},
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=c&state=s", Destination::browser},
        {"https://127.0.0.1:8787/v1/drive/callback", Destination::browser},
        // A file the page made (a fetched backup) is saved, never shown.
        {"blob:tarvenel://app/5f0c2b1e-7d1a-4c55-9a53-0d8f1d2a6b11", Destination::save},
        {"blob:tarvenel://app.example.com/5f0c2b1e", Destination::refused},
        {"blob:tarvenel://app", Destination::refused},
        {"blob:tarvenel://app/", Destination::refused},
        {"blob:https://accounts.google.com/5f0c2b1e", Destination::refused},
        {"blob:null/5f0c2b1e", Destination::refused},
        // Another origin on the till's own scheme is not one of its pages.
        {"tarvenel://app.example.com/index.html", Destination::refused},
        {"tarvenel://other/index.html", Destination::refused},
        {"tarvenel:app/index.html", Destination::refused},
        {"http://accounts.google.com/", Destination::refused},
        {"http://127.0.0.1:8787/v1/drive/callback", Destination::refused},
        {"file:///etc/passwd", Destination::refused},
        {"javascript:alert(1)", Destination::refused},
        {"data:text/html,<p>x</p>", Destination::refused},
        {"about:blank", Destination::refused},
        {"mailto:owner@example.com", Destination::refused},
        {"ftp://example.com/", Destination::refused},
        {" https://example.com/", Destination::refused},
        {"", Destination::refused},
    };
    // The address is printed with a failure, and the remaining cases still run.
    for (const auto& c : cases) EXPECT_EQ(destination_of(c.uri), c.destination) << c.uri;
}

TEST(Navigation, AHandedOverFileIsOfferedUnderItsOwnNameWithoutFolders) {
    // What follows the last separator is kept, and both kinds of slash separate: "../../.bashrc"
    // becomes ".bashrc", and the path with backslashes becomes "x.dump". Where that leaves
    // nothing, as for "folder/", or only "..", the name "download" stands in, so the dialog is
    // never offered an empty name or a folder.
    const std::pair<std::string, std::string> cases[] = {
        {"tarvenel-S1-20250131-213005-manual.dump", "tarvenel-S1-20250131-213005-manual.dump"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\owner\\x.dump", "x.dump"},
        {"folder/", "download"},
        {"..", "download"},
        {"", "download"},
    };
    for (const auto& [suggested, offered] : cases) EXPECT_EQ(offered_file_name(suggested), offered) << suggested;
}

}  // namespace
}  // namespace tarvenel::shell
