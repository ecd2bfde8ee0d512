// The store server without a window: the same shop start as the till in the standalone role, in
// the foreground until SIGINT or SIGTERM, which stop the database cleanly.
//
//   tarvenel-store [--data-dir DIR] [--port N] [--no-announce]

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tarvenel/base/log.hpp"
#include "tarvenel/store/config.hpp"
#include "tarvenel/till/shop.hpp"

namespace {

using namespace tarvenel;

// Both the error text and the help text print this, and its closing line break matters: the hint
// in usage_error follows it directly and would otherwise land on the same line.
constexpr const char* USAGE = "usage: tarvenel-store [--data-dir DIR] [--port N] [--no-announce]\n";

// A refused command line: what was wrong, then the usage, on standard error.
int usage_error(const std::string& why) {
    std::fprintf(stderr, "tarvenel-store: %s\n%s(tarvenel-store --help lists the options)\n", why.c_str(), USAGE);
    // main returns this as the exit status, so a caller can tell a refused command line (2) from a
    // shop that failed to start (1).
    return 2;
}

void print_help() {
    // Kept in a named string because printf gets only a pointer into it, which must stay valid
    // until the text is written.
    const std::string data_dir = till::app_data_dir().string();
    std::printf(
        "%s\n"
        "The shop's store server without a window: it lays out and starts its own PostgreSQL server\n"
        "under the data folder, serves the API on every IPv4 address, and announces the shop on the\n"
        "local network so that the tills in the remote role find it.\n"
        "\n"
        "Options:\n"
        "  --data-dir DIR   the data folder (default: %s)\n"
        "  --port N         the API's port, 0 for any free one (default: %u)\n"
        "  --no-announce    do not announce the shop on the local network (default: announce)\n"
        "  -h, --help       print this and exit\n"
        "\n"
        "Environment:\n"
        "  TARVENEL_DATA_DIR              the data folder when --data-dir is not given\n"
        "  TARVENEL_LOG                   the log filter: info, warn, tarvenel_store=debug, ... (default: info)\n"
        "  NO_COLOR                       set: log lines without colour\n"
        "  TARVENEL_GOOGLE_CLIENT_ID      with TARVENEL_GOOGLE_CLIENT_SECRET: the Google sign-in client\n"
        "  TARVENEL_GOOGLE_CLIENT_SECRET  of the backups' Drive copies (unset: Drive copies are off)\n"
        "  TARVENEL_GOOGLE_OAUTH_BASE     the Google token host (default: %s)\n"
        "  TARVENEL_GOOGLE_API_BASE       the Google API host (default: %s)\n"
        "  TARVENEL_TRUSTED_ORIGINS       web pages on this machine that may use the API besides the\n"
        "                                 till's own, comma-separated: http://127.0.0.1:5173,http://localhost:8080\n"
        "                                 (default: none; a request from any other page is refused)\n"
        "\n"
        "It runs in the foreground and logs to standard output. Stop it with Ctrl-C (SIGINT) or SIGTERM:\n"
        "it answers the requests in flight, then stops its database cleanly.\n",
        USAGE, data_dir.c_str(), static_cast<unsigned>(store::STORE_PORT),
        std::string(store::StoreConfig::GOOGLE_OAUTH_BASE).c_str(),
        std::string(store::StoreConfig::GOOGLE_API_BASE).c_str());
}

// Takes plain decimal digits and nothing else: from_chars skips no spaces and accepts no sign for
// an unsigned type. "8080" gives 8080 and "0" passes, while "80a" stops before the end, "70000"
// parses but is over 65535, and a number too big for unsigned comes back in ec; those all give
// nullopt.
std::optional<uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> data_dir;
    uint16_t port = store::STORE_PORT;
    bool announce = true;
    // Options are handled from left to right: a repeated one overwrites the earlier value, and
    // whichever of --help or a mistake comes first ends the program before anything is started.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        if (arg == "--no-announce") {
            announce = false;
            continue;
        }
        if (arg != "--data-dir" && arg != "--port") return usage_error("unknown option '" + std::string(arg) + "'");
        // Only the two options that take a value get this far, so one check covers both, and the
        // ++i below cannot step past the last argument.
        if (i + 1 >= argc) return usage_error("the option " + std::string(arg) + " is missing its value");
        if (arg == "--data-dir") {
            data_dir = argv[++i];
        } else {
            auto p = parse_port(argv[++i]);
            if (!p) return usage_error("the port must be a number from 0 to 65535");
            port = *p;
        }
    }

    // Blocked before any thread starts, so that every thread inherits the mask and the signals
    // wait for sigwait below instead of ending the process with the database still running.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Installed ahead of the shop start, whose failure is reported through the log alone.
    log::install(log::options_from_env());
    store::StartOptions options;
    options.port = port;
    options.announce = announce;
    // A folder from the command line wins; app_data_dir() is asked only when none was given.
    auto connection = till::start_shop(data_dir ? std::filesystem::path(*data_dir) : till::app_data_dir(),
                                       till::Role::standalone(), options);
    if (connection.error) {
        // The shop start has logged why, once.
        till::stop_database_on_exit(till::RunEvent::exit);
        return 1;
    }

    int signal_number = 0;
    // A signal that came during the start has stayed pending and is taken here at once, so the
    // start is completed before the stop begins. An error from sigwait only means waiting again;
    // which of the two signals came makes no difference.
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    // The database is stopped first, while the shared runtime has not yet been told to stop.
    till::stop_database_on_exit(till::RunEvent::exit);
    store::Runtime::shared().stop();
    return 0;
}
