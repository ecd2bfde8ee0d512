#pragma once
// How long a test waits for something that takes a while: a quiet machine's wait times a
// slowdown factor, the larger of the run's (TARVENEL_TEST_SLOWDOWN, which scripts/test sets from
// the machine's load when the run starts) and the load per processor when the program starts, at
// least 1 and at most 8. A test that starts while other tests and builds load the machine then
// gets the room it needs; on a quiet machine it fails as soon as before.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tarvenel::test {

inline double slowdown() {
    static const double factor = [] {
        double run = 1;
        if (const char* text = std::getenv("TARVENEL_TEST_SLOWDOWN")) {
            char* end = nullptr;
            const double value = std::strtod(text, &end);
            if (end != text && value >= 1) run = value;
        }
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        cpu_set_t cpus;
        const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        const double now = std::ceil(load / std::max(processors, 1));
        return std::clamp(std::max(run, now), 1.0, 8.0);
    }();
    return factor;
}

// `wait` on this machine, to the millisecond.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> wait) {
    const std::chrono::duration<double, std::milli> quiet = wait;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(quiet.count() * slowdown())));
}

// Whether `holds()` comes true within `wait` (scaled to the machine), asked again every `every`.
template <class Condition>
bool eventually(Condition holds, std::chrono::milliseconds wait,
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + scaled(wait);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace tarvenel::test
