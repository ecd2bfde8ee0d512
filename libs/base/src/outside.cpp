/*
 * Keeps one process-wide hook that before_call runs when set; storing null turns it off again.
 */
#include "tarvenel/base/outside.hpp"

#include <atomic>

namespace tarvenel::outside {

namespace {
std::atomic<Hook> installed{nullptr};
}

void set_before_call(Hook hook) { installed.store(hook, std::memory_order_release); }

void before_call() {
    if (Hook hook = installed.load(std::memory_order_acquire)) hook();
}

}  // namespace tarvenel::outside
