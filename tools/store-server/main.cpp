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
#include "tarvenel/till/shop.hpp"

namespace {

using namespace tarvenel;

int usage(const char* why) {
    if (why) std::fprintf(stderr, "tarvenel-store: %s\n", why);
    std::fprintf(stderr, "usage: tarvenel-store [--data-dir DIR] [--port N] [--no-announce]\n");
    return 2;
}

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
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(nullptr);
            return 0;
        }
        if (arg == "--no-announce") {
            announce = false;
            continue;
        }
        if (i + 1 >= argc) return usage("an option is missing its value");
        if (arg == "--data-dir") {
            data_dir = argv[++i];
        } else if (arg == "--port") {
            auto p = parse_port(argv[++i]);
            if (!p) return usage("the port must be a number from 0 to 65535");
            port = *p;
        } else {
            return usage("unknown option");
        }
    }

    // Blocked before any thread starts, so that every thread inherits the mask and the signals
    // wait for sigwait below instead of ending the process with the database still running.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    log::install(log::options_from_env());
    store::StartOptions options;
    options.port = port;
    options.announce = announce;
    auto connection = till::start_shop(data_dir ? std::filesystem::path(*data_dir) : till::app_data_dir(),
                                       till::Role::standalone(), options);
    if (connection.error) {
        std::fprintf(stderr, "%s\n", connection.error->c_str());
        till::stop_database_on_exit(till::RunEvent::exit);
        return 1;
    }

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    till::stop_database_on_exit(till::RunEvent::exit);
    store::Runtime::shared().stop();
    return 0;
}
