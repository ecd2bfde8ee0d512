// The fake fiscal gateway as a program of its own, for the tests that cannot link it (the browser
// bed): it listens on 127.0.0.1, prints "fake gateway listening on port N" and answers until its
// standard input closes or it receives SIGTERM or SIGINT. A test that dies therefore takes the
// fake with it: its end of the pipe closes.
//
//   tarvenel-fake-gateway [--port N] [--api-key KEY] [--mode sandbox|live]

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "fake_gateway.hpp"

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "%s\nusage: tarvenel-fake-gateway [--port N] [--api-key KEY] [--mode sandbox|live]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tarvenel::test::FakeGateway::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage("every option takes a value");
        const std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage("--port takes a number from 0 to 65535");
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--api-key") {
            options.api_key = value;
        } else if (arg == "--mode") {
            if (value != "sandbox" && value != "live") return usage("--mode is sandbox or live");
            options.mode =
                value == "live" ? tarvenel::test::FakeGateway::Mode::live : tarvenel::test::FakeGateway::Mode::sandbox;
        } else {
            return usage("unknown option");
        }
    }

    // The signals are taken by sigwait below, never by a handler, whichever thread they reach.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        tarvenel::test::FakeGateway gateway(options);
        std::printf("fake gateway listening on port %u\n", static_cast<unsigned>(gateway.port()));
        std::fflush(stdout);
        std::thread([] {
            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
        int signal = 0;
        sigwait(&stop, &signal);
        gateway.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
