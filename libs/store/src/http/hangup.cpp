/*
 * Each DroppedCheck saves the thread's previous check and restores it when destroyed, so nested
 * scopes must end in reverse order.
 */
#include "http/hangup.hpp"

#include <utility>

namespace tarvenel::store::http {

namespace {
thread_local std::function<bool()> current;
}  // namespace

bool request_dropped() { return current && current(); }

DroppedCheck::DroppedCheck(std::function<bool()> check) : previous_(std::exchange(current, std::move(check))) {}

DroppedCheck::~DroppedCheck() { current = std::move(previous_); }

}  // namespace tarvenel::store::http
