// The till program launched as a person launches it, on a data folder of its own in the standalone
// role, watched from another X client: the time from starting the program to its window on screen,
// to the start screen in the window's pixels, and to the page's report that the shop's store
// server answers it. The first launch makes the shop's database (cold); the launches after it start
// it again (warm), as a restarted till does. Each launch ends by closing the window, which stops
// the database.
//
//   till_launch_bench <program> <data folder> <log file stem> [runs]
//     prints one line per launch, then the medians of the warm launches: shown_median_ms,
//     painted_median_ms and answered_median_ms

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "till_program.hpp"
#include "window_ink.hpp"
#include "x_windows.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

bool shows_ink(Display* x, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, window, &attributes)) return false;
    const int height = std::min(tarvenel::bench::INK_BAND_HEIGHT, attributes.height);
    XImage* image = XGetImage(x, window, 0, 0, attributes.width, height, AllPlanes, ZPixmap);
    if (!image) return false;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return static_cast<uint8_t>((pixel >> shift) & mask);
    };
    const bool ink = tarvenel::bench::band_shows_ink(attributes.width, height, [&](int px, int py, uint8_t* rgb) {
        const unsigned long pixel = XGetPixel(image, px, py);
        rgb[0] = channel(pixel, image->red_mask), rgb[1] = channel(pixel, image->green_mask),
        rgb[2] = channel(pixel, image->blue_mask);
    });
    XDestroyImage(image);
    return ink;
}

bool ended(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == pid; }

struct Launch {
    double shown_ms, painted_ms, answered_ms;
};

[[noreturn]] void fail(const std::string& why, const std::string& log) {
    std::fprintf(stderr, "%s\n%s\n", why.c_str(), tarvenel::shell::read_text(log).c_str());
    std::exit(1);
}

Launch one_launch(Display* x, const std::string& program, const std::string& data, const std::string& log) {
    const auto started = Clock::now();
    const pid_t pid = tarvenel::shell::spawn_till(program, data, log);
    if (pid < 0) fail("the program did not start", log);
    Clock::time_point shown{}, painted{}, answered{};
    Window window = 0;
    int status = 0;
    const auto limit = started + 120s;
    while (painted == Clock::time_point{} || answered == Clock::time_point{}) {
        if (ended(pid, &status)) fail("the program ended", log);
        if (Clock::now() > limit) fail("the till did not show its start screen and reach its store in 120 s", log);
        if (!window && (window = tarvenel::shell::window_of(pid))) shown = Clock::now();
        if (window && painted == Clock::time_point{} && shows_ink(x, window)) painted = Clock::now();
        if (answered == Clock::time_point{}) {
            const std::string text = tarvenel::shell::read_text(log);
            if (text.find("store.health — http://127.0.0.1:") != std::string::npos &&
                text.find(" answers") != std::string::npos) {
                answered = Clock::now();
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    tarvenel::shell::close_window_of(pid);
    const auto stop_limit = Clock::now() + 60s;
    while (!ended(pid, &status)) {
        if (Clock::now() > stop_limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            fail("the program did not end after its window was closed", log);
        }
        std::this_thread::sleep_for(10ms);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the program ended with a failure", log);
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - started).count(); };
    return {ms(shown), ms(painted), ms(answered)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: till_launch_bench <program> <data folder> <log file stem> [runs]\n");
        return 2;
    }
    const int runs = argc > 4 ? std::max(2, std::atoi(argv[4])) : 6;
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    std::vector<Launch> warm;
    for (int i = 0; i < runs; ++i) {
        const Launch launch = one_launch(x, argv[1], argv[2], std::string(argv[3]) + "." + std::to_string(i));
        std::printf("shown_ms=%.1f painted_ms=%.1f answered_ms=%.1f%s\n", launch.shown_ms, launch.painted_ms,
                    launch.answered_ms, i == 0 ? " (cold)" : "");
        std::fflush(stdout);
        if (i > 0) warm.push_back(launch);
    }
    const auto median_of = [&](double Launch::*field) {
        std::vector<double> values;
        for (const Launch& launch : warm) values.push_back(launch.*field);
        return tarvenel::bench::median(values);
    };
    std::printf("shown_median_ms=%.1f\npainted_median_ms=%.1f\nanswered_median_ms=%.1f\n", median_of(&Launch::shown_ms),
                median_of(&Launch::painted_ms), median_of(&Launch::answered_ms));
    XCloseDisplay(x);
    return 0;
}
