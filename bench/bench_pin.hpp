#pragma once
// For a bench whose client runs inside it: the calling thread moved to the cores named by
// BENCH_CLIENT_CPUS (a taskset list such as 4-5 or 4,6), once the server's threads, which keep
// the cores the bench was started on, are running. Unset, nothing moves.

#include <sched.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarvenel::bench {

inline void pin_client_thread() {
    const char* list = std::getenv("BENCH_CLIENT_CPUS");
    if (!list || !*list) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    const std::string text = list;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot pin to BENCH_CLIENT_CPUS");
}

}  // namespace tarvenel::bench
