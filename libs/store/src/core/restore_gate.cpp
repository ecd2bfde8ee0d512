/*
 * Implements the gate that keeps requests and a restore apart, and reads the marker of an
 * unfinished restore. The gate is a count of holders and a closed flag under one mutex; the marker
 * is a file, so it outlasts the process.
 */
#include "core/restore_gate.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/error.hpp"

namespace tarvenel::store {

namespace {

constexpr std::string_view MARKER_NAME = "restore-pending";

}  // namespace

std::filesystem::path restore_marker(const StoreConfig& config) { return config.backup_dir / std::string(MARKER_NAME); }

// An empty marker file gives an empty string, not nullopt, so it still counts as pending.
std::optional<std::string> restore_marker_safety(const StoreConfig& config) {
    std::ifstream in(restore_marker(config));
    if (!in) return std::nullopt;
    std::string safety;
    std::getline(in, safety);
    return safety;
}

void refuse_while_restore_pending(const StoreConfig& config) {
    if (auto safety = restore_marker_safety(config)) {
        throw ApiError::unavailable(
            fmt::format("a restore did not finish: restore {} by hand on the store server's machine", *safety));
    }
}

bool RequestGate::enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++holders_;
    return true;
}

// Call only after an enter() that returned true; the count is unsigned and would wrap below zero.
void RequestGate::leave() {
    std::lock_guard lock(mutex_);
    --holders_;
    changed_.notify_all();
}

RequestGate::Closing RequestGate::close(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (closed_) return Closing::closed_already;
    closed_ = true;
    // The flag is already set, so no new holder can enter, and waiting releases the mutex so that
    // leave() can run.
    if (changed_.wait_for(lock, wait, [&] { return holders_ == 0; })) return Closing::closed;
    closed_ = false;
    return Closing::busy;
}

void RequestGate::reopen() {
    std::lock_guard lock(mutex_);
    closed_ = false;
}

bool RequestGate::is_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

RequestGate& restore_gate() {
    static RequestGate gate;
    return gate;
}

}  // namespace tarvenel::store
