/*
 * Runs till commands through the dispatcher and turns its callback reply into a plain return
 * value. The constructor fills a shared context with the connection, a data folder and the fake
 * window. Each call then dispatches by name and blocks on a future until the reply lands or the
 * scaled limit passes.
 */
#include "command_harness.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "waits.hpp"

namespace tarvenel::test {

bool FakeWindow::is_fullscreen() {
    if (fail_read) throw till::WindowError("the window state could not be read");
    return fullscreen;
}

void FakeWindow::set_fullscreen(bool on) {
    if (fail_write) throw till::WindowError("the window could not be switched");
    // Only switches that succeed are counted; a failed one leaves the count and the flag alone.
    ++writes;
    fullscreen = on;
}

CommandHarness::CommandHarness(till::StoreConnection connection, std::span<const till::Command> table)
    : context_(std::make_shared<till::CommandContext>()), table_(table) {
    context_->connection = std::move(connection);
    // A folder inside the temporary one, so that tests see it created by the first write.
    context_->data_folder = folder_.path() / "data";
    context_->window = window_;
}

till::CommandReply CommandHarness::call(std::string_view name, std::string_view args_json,
                                        std::chrono::milliseconds timeout) {
    // The callback shares ownership of the promise and the counter, because a late reply may
    // arrive after this function has timed out and returned.
    auto promise = std::make_shared<std::promise<till::CommandReply>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto answer = promise->get_future();
    const bool found = till::dispatch(table_, context_, name, args_json, [promise, replies](till::CommandReply reply) {
        // A second reply would be a fault of the dispatcher; the first one stands.
        if (replies->fetch_add(1) == 0) {
            // Setting a promise twice throws std::future_error, so only the reply that found the
            // count at 0 sets it.
            promise->set_value(std::move(reply));
        } else {
            ADD_FAILURE() << "a call was answered twice";
        }
    });
    if (!found) return till::CommandReply::error(till::command_not_found(name));
    const auto limit = scaled(timeout);
    if (answer.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "no reply to " << name << " within " << limit.count() << " ms";
        return till::CommandReply::error("timed out");
    }
    return answer.get();
}

}  // namespace tarvenel::test
