// The settings read from the environment that need more than a copy of the text.

#include "tarvenel/store/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvenel::store {
namespace {

std::string refused(std::string_view entry) {
    return "TARVENEL_TRUSTED_ORIGINS: " + std::string(entry) +
           " cannot be trusted; only pages on this machine can, written http://127.x.x.x:port or "
           "http://localhost:port";
}

// Only a page on this machine can be trusted, written as a browser writes its origin: any other
// entry stops the start with a text that names it.
TEST(TrustedOrigins, OnlyPagesOnThisMachineWrittenAsOrigins) {
    const struct {
        std::string value;
        std::vector<std::string> origins;
        std::string error;
    } cases[] = {
        {"", {}, ""},
        {" , ,", {}, ""},
        {"http://127.0.0.1:5173", {"http://127.0.0.1:5173"}, ""},
        {" http://localhost:8080 ,http://127.255.0.9:1,", {"http://localhost:8080", "http://127.255.0.9:1"}, ""},
        {"http://127.0.0.1:5173,https://shop.example", {}, refused("https://shop.example")},
        {"*", {}, refused("*")},
        {"null", {}, refused("null")},
        {"tarvenel://app", {}, refused("tarvenel://app")},
        {"http://127.0.0.1", {}, refused("http://127.0.0.1")},
        {"http://127.0.0.1:5173/", {}, refused("http://127.0.0.1:5173/")},
        {"http://127.0.0.1:0", {}, refused("http://127.0.0.1:0")},
        {"http://127.0.0.1:65536", {}, refused("http://127.0.0.1:65536")},
        {"http://128.0.0.1:80", {}, refused("http://128.0.0.1:80")},
        {"http://10.0.0.5:80", {}, refused("http://10.0.0.5:80")},
        {"http://127.0.0.256:80", {}, refused("http://127.0.0.256:80")},
        {"http://127.0.0.01:80", {}, refused("http://127.0.0.01:80")},
        {"http://127.0.0:80", {}, refused("http://127.0.0:80")},
        {"http://127.0.0.1.5:80", {}, refused("http://127.0.0.1.5:80")},
        {"http://localhost.shop.example:80", {}, refused("http://localhost.shop.example:80")},
        {"http://user@127.0.0.1:80", {}, refused("http://user@127.0.0.1:80")},
        {"HTTP://127.0.0.1:80", {}, refused("HTTP://127.0.0.1:80")},
        {"http://[::1]:80", {}, refused("http://[::1]:80")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        try {
            EXPECT_EQ(trusted_page_origins(c.value), c.origins);
            EXPECT_EQ(c.error, "");
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace tarvenel::store
