/*
 * Hands out one spdlog logger per target name, with all of them writing to a shared stdout sink. A
 * filter, parsed from comma-separated text or taken from built-in defaults, decides each logger's
 * level by its target. The registry is built on first use and keeps the options, the sink and the
 * loggers under one mutex. Installing new options replaces the sink and updates existing loggers
 * in place, so pointers that callers already hold follow the change.
 */
#include "tarvenel/base/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace tarvenel::log {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "error") return spdlog::level::err;
    if (lower == "warn" || lower == "warning") return spdlog::level::warn;
    if (lower == "info") return spdlog::level::info;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// A prefix matches only whole "::" segments: "db" covers "db" and "db::pool" but not "dbx". The
// first test also ensures that the prefix is no longer than the target, so the second substr
// cannot throw.
bool target_matches(std::string_view prefix, std::string_view target) {
    if (target.substr(0, prefix.size()) != prefix) return false;
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// Level names as the log lines show them.
class LevelFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
                name = "TRACE";
                break;
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                // The leading space pads the name to five characters, which keeps the columns
                // aligned.
                name = " INFO";
                break;
            case spdlog::level::warn:
                name = " WARN";
                break;
            // Critical messages also show as ERROR.
            default:
                name = "ERROR";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The mutex guards the other members; install and logger hold it while they use them.
struct Registry {
    std::mutex mutex;
    Options options;
    std::shared_ptr<spdlog::sinks::stdout_color_sink_mt> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    void configure_sink() {
        sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(options.colour ? spdlog::color_mode::always
                                                                                    : spdlog::color_mode::never);
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        // The literal Z is true only because the formatter is set to UTC. The LevelFlag must be
        // added before the pattern is set, since set_pattern compiles the flags; %^ and %$ bound
        // the coloured part.
        formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
        sink->set_formatter(std::move(formatter));
    }

    // Needs configure_sink to have run, because the new logger takes the current sink.
    std::shared_ptr<spdlog::logger> make(std::string_view target) {
        auto l = std::make_shared<spdlog::logger>(std::string(target), sink);
        l->set_level(options.filter.level_for(target));
        // Trace is the lowest level, so each message that is written gets flushed at once.
        l->flush_on(spdlog::level::trace);
        return l;
    }
};

Registry& registry() {
    static Registry* r = [] {
        auto* reg = new Registry();  // never destroyed: loggers are used from detached threads at exit
        reg->configure_sink();
        return reg;
    }();
    return *r;
}

}  // namespace

Filter Filter::defaults() {
    Filter f;
    f.global_ = spdlog::level::info;
    f.directives_.push_back({std::string(DB_CLIENT_TARGET), spdlog::level::warn});
    return f;
}

// Reads items such as "warn,db=debug": a bare level sets the global one, and name=level adds a
// directive. Empty items are skipped, but one bad item rejects the whole text, as does text with
// no items at all.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    // Targets without a directive stay at error unless a bare level says otherwise; the last bare
    // level wins.
    f.global_ = spdlog::level::err;
    bool any = false;
    while (true) {
        auto comma = text.find(',');
        std::string_view item = trim_ascii(text.substr(0, comma));
        if (!item.empty()) {
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                auto level = parse_level(item);
                if (!level) return std::nullopt;
                f.global_ = *level;
            } else {
                auto target = trim_ascii(item.substr(0, eq));
                auto level = parse_level(trim_ascii(item.substr(eq + 1)));
                if (!level || !valid_target(target)) return std::nullopt;
                f.directives_.push_back({std::string(target), *level});
            }
            any = true;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    return f;
}

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // The longest matching prefix wins, and >= lets the later of two equal ones win. With
        // a=warn and a::b=debug, a::b::c gets debug, a::x gets warn and ab gets the global level.
        if (d.target && target_matches(*d.target, target) && (!best || d.target->size() >= best->target->size())) {
            best = &d;
        }
    }
    return best ? best->level : global_;
}

Options options_from_env() {
    Options o;
    const char* no_colour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    o.colour = !(no_colour && *no_colour);
    if (const char* directives = std::getenv(std::string(FILTER_VARIABLE).c_str())) {
        // Text that fails to parse leaves the filter that Options started with.
        if (auto f = Filter::parse(directives)) o.filter = *f;
    }
    return o;
}

void install(const Options& options) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.options = options;
    r.configure_sink();
    for (auto& [target, l] : r.loggers) {
        l->sinks().clear();
        l->sinks().push_back(r.sink);
        l->set_level(r.options.filter.level_for(target));
    }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    // Returning the stored logger keeps one per target, which is how install can reach them all.
    if (it != r.loggers.end()) return it->second;
    auto l = r.make(target);
    r.loggers.emplace(std::string(target), l);
    return l;
}

}  // namespace tarvenel::log
