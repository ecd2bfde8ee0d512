/*
 * Checks which log level a filter gives each target, for the built-in defaults and for
 * comma-separated directives, where one malformed part refuses the whole text.
 */
#include "tarvenel/base/log.hpp"

#include <gtest/gtest.h>

namespace tarvenel::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, DefaultsAreInfoAndWarnForTheDatabaseClient) {
    auto f = Filter::defaults();
    EXPECT_EQ(f.level_for("tarvenel_till_lib"), level_enum::info);
    EXPECT_EQ(f.level_for(DB_CLIENT_TARGET), level_enum::warn);
}

TEST(LogFilter, DirectivesChooseTheLongestMatchingTarget) {
    struct Case {
        std::string_view filter, target;
        level_enum expected;
    };
    // A directive covers its target's :: children but not names that merely start alike, so
    // tarvenel_store=debug leaves tarvenel_store_other at warn. With no bare level and no match,
    // the result is err.
    const Case cases[] = {
        {"debug", "tarvenel_store::backup", level_enum::debug},
        {"warn,tarvenel_store=debug", "tarvenel_store::backup", level_enum::debug},
        {"warn,tarvenel_store=debug", "tarvenel_store_other", level_enum::warn},
        {"info,tarvenel_store=debug,tarvenel_store::backup=error", "tarvenel_store::backup", level_enum::err},
        {"tarvenel_till_lib=trace", "tarvenel_till_lib::shop", level_enum::trace},
        {"tarvenel_till_lib=trace", "elsewhere", level_enum::err},
        {" info , libpq=debug ", "libpq", level_enum::debug},
    };
    for (const auto& c : cases) {
        auto f = Filter::parse(c.filter);
        // A refused filter ends the test here, because the check below dereferences the result.
        ASSERT_TRUE(f) << c.filter;
        EXPECT_EQ(f->level_for(c.target), c.expected) << c.filter << " / " << c.target;
    }
}

TEST(LogFilter, AnyBadDirectiveRefusesTheWholeFilter) {
    for (std::string_view bad : {"loud", "info,tarvenel=loud", "=info", "info,a b=warn", ""}) {
        EXPECT_FALSE(Filter::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace tarvenel::log
