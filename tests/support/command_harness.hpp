#pragma once
// The till's command dispatcher without a window: a temporary data folder, a chosen store
// connection and a fake window, with calls that wait for their one reply.

#include <atomic>
#include <chrono>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "pg_fixture.hpp"
#include "tarvenel/till/commands.hpp"

namespace tarvenel::till {
// Replies in test failures as their text.
inline void PrintTo(const CommandReply& reply, std::ostream* out) {
    *out << (reply.ok ? "value " : "error ") << reply.text;
}
}  // namespace tarvenel::till

namespace tarvenel::test {

// A window whose full-screen state is a flag; either operation can be made to fail.
class FakeWindow : public till::WindowOps {
  public:
    bool is_fullscreen() override;
    void set_fullscreen(bool fullscreen) override;

    std::atomic<bool> fullscreen{false};
    std::atomic<bool> fail_read{false};
    std::atomic<bool> fail_write{false};
    std::atomic<int> writes{0};
};

class CommandHarness {
  public:
    explicit CommandHarness(till::StoreConnection connection = {"http://10.0.0.5:8787", false, std::nullopt},
                            std::span<const till::Command> table = till::command_table());

    // One call as the page makes it; a name that is no command gets the shell's not-found error.
    // Fails the test (and answers an error) when no reply comes within `timeout`, scaled to the
    // machine (waits.hpp).
    till::CommandReply call(std::string_view name, std::string_view args_json = "{}",
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const std::filesystem::path& data_folder() const { return context_->data_folder; }
    FakeWindow& window() { return *window_; }

  private:
    TempDir folder_;
    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
    std::shared_ptr<till::CommandContext> context_;
    std::span<const till::Command> table_;
};

}  // namespace tarvenel::test
