#pragma once
// Timing shared by the benchmarks: wall-clock milliseconds of one call, and the median of a run.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvenel::bench {

using Clock = std::chrono::steady_clock;

template <class F>
double elapsed_ms(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The upper median of an even count: a benchmark reports what a run actually took.
inline double median(std::vector<double> v) {
    if (v.empty()) throw std::invalid_argument("median of no runs");
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The machine's load averages and its cores, to print beside a table of figures.
inline std::string machine_load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen + " on " + std::to_string(std::thread::hardware_concurrency()) +
           " cores";
}

}  // namespace tarvenel::bench
