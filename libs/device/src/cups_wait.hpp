#pragma once
// The pieces every exchange with the print system shares: a deadline that libcups looks at while
// it waits, and the connection's owner.

#include <cups/cups.h>

#include <chrono>

namespace tarvenel::device::cups {

// How often a wait for the scheduler stops to look at the deadline, in seconds.
inline constexpr double WAIT_SLICE_SECONDS = 0.1;
inline constexpr int CONNECT_TIMEOUT_MS = 2000;

struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
};

// Called by libcups each time a wait has lasted one slice: 1 waits on, 0 gives up.
inline int keep_waiting(http_t*, void* data) {
    auto* d = static_cast<Deadline*>(data);
    if (std::chrono::steady_clock::now() < d->at) return 1;
    d->passed = true;
    return 0;
}

struct CloseHttp {
    void operator()(http_t* h) const { httpClose(h); }
};

}  // namespace tarvenel::device::cups
