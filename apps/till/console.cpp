#include "tarvenel/till/console.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/console_globals.h>

#include <cstdio>
#include <mutex>

namespace tarvenel::till {

std::string console_line(Instant at, std::string_view level, std::string_view event,
                         const std::optional<std::string>& detail) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(at);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
    std::string line =
        fmt::format("[till {:%Y-%m-%d %H:%M:%S}.{:03}] {:>5} {}", seconds, (millis - seconds).count(), level, event);
    if (detail) {
        line += " \u2014 ";
        line += *detail;
    }
    line += '\n';
    return line;
}

void write_console(std::string_view line) {
    // The log's console sink writes a line in several pieces under this lock; holding it keeps
    // a console line out of the middle of a log line. A closed or full output only loses the line.
    std::lock_guard hold(spdlog::details::console_mutex::mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void log_event(std::string_view level, std::string_view event, const std::optional<std::string>& detail) {
    write_console(console_line(now(), level, event, detail));
}

}  // namespace tarvenel::till
