// The loopback stand-in for Google as a program of its own, for test beds that are not C++ (the
// browser flows): it prints "fake Google on <base url>" and serves until SIGTERM or SIGINT.
//
//   tarvenel-fake-google [--email ADDRESS]
//
// Lines on standard input script the next reply of a path: "script <path> <status> <body>".

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "fake_google.hpp"

int main(int argc, char** argv) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tarvenel::test::FakeGoogle google;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string_view(argv[i]) == "--email") google.set_email(std::string(argv[i + 1]));
    }
    std::printf("fake Google on %s\n", google.base_url().c_str());
    std::fflush(stdout);

    std::thread([&google] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string verb, path;
            int status = 0;
            if (!(words >> verb >> path >> status) || verb != "script") continue;
            std::string body;
            std::getline(words >> std::ws, body);
            google.script(path, status, body);
        }
    }).detach();

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    google.stop();
    return 0;
}
