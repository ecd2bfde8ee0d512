#pragma once
// Levelled logging: one line per event on standard output, with the UTC time, the level, the
// emitting module (target) and the message. Each target has its own logger whose level comes
// from the filter installed at start.

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvenel::log {

// Target of the PostgreSQL client library's own events (server notices and warnings).
inline constexpr std::string_view DB_CLIENT_TARGET = "libpq";

// Name of the environment variable holding the filter.
inline constexpr std::string_view FILTER_VARIABLE = "TARVENEL_LOG";

struct Directive {
    std::optional<std::string> target;  // prefix of a target; none for the global level
    spdlog::level::level_enum level;
};

class Filter {
  public:
    // Info for everything, warn for the database client library.
    static Filter defaults();
    // A comma-separated list of `level` or `target=level`; none when any directive does not parse.
    static std::optional<Filter> parse(std::string_view text);
    // The level of the longest target prefix that matches (a prefix ends at the end of the target
    // or before a "::"), else the global level.
    spdlog::level::level_enum level_for(std::string_view target) const;

  private:
    spdlog::level::level_enum global_ = spdlog::level::info;
    std::vector<Directive> directives_;
};

struct Options {
    bool colour = true;
    Filter filter = Filter::defaults();
};

// Reads NO_COLOR and the filter variable. An unset or unparsable filter gives the defaults.
Options options_from_env();

// Installs the console sink and the filter for every logger, existing and future.
void install(const Options& options);

// The logger of one target; created on first use with the installed sink and filter.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace tarvenel::log
