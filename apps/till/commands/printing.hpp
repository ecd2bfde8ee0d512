#pragma once
// The till's printing commands: the printer settings, receipts, test pages and the cash drawer.
// Each takes its decoded arguments and answers a JSON value or an error text; the ones that run
// as tasks answer through a callback, from whichever thread finishes them.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tarvenel/device/settings.hpp"
#include "tarvenel/till/commands.hpp"

namespace tarvenel::till::commands {

// A command's answer: a JSON value (null when there is nothing to return) or an error text,
// which the page receives as a JSON string.
struct CommandReply {
    nlohmann::ordered_json value;
    std::optional<std::string> error;

    static CommandReply ok(nlohmann::ordered_json v = nullptr) { return {std::move(v), std::nullopt}; }
    static CommandReply fail(std::string text) { return {nullptr, std::move(text)}; }
};
using ReplyFn = std::function<void(CommandReply)>;
using BlockingSpawn = std::function<void(std::function<void()>)>;

// Runs jobs one at a time on the blocking pool, in the order they were posted, so that two
// receipts never interleave on one printer and never overtake each other.
class SerialExecutor {
  public:
    explicit SerialExecutor(BlockingSpawn spawn) : spawn_(std::move(spawn)) {}
    void post(std::function<void()> job);

  private:
    void drain();
    BlockingSpawn spawn_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

// What the printing commands need from the application.
struct PrintingContext {
    std::filesystem::path data_dir;
    BlockingSpawn spawn_blocking;
    SerialExecutor* receipts;
};

CommandReply printer_settings(const PrintingContext& ctx);
CommandReply set_printer_settings(const PrintingContext& ctx, const device::PrinterSettings& settings);

// A task: writes the console line, checks the bitmap and sends it, on the receipt queue.
void print_receipt(const PrintingContext& ctx, std::uint32_t width_dots, std::uint32_t rows, std::string bits,
                   ReplyFn reply);

// A task: reads the settings, then prints the page on the blocking pool.
void test_print(const PrintingContext& ctx, std::optional<std::string> address, ReplyFn reply);
// The blocking body of test_print: null on success, else the error text.
std::optional<std::string> run_test_print(const device::PrinterSettings& settings,
                                          const std::optional<std::string>& address);

CommandReply open_cash_drawer();

// Tasks that list printers to choose from, on the blocking pool. Whatever goes wrong, the answer
// is an array, possibly empty: [{"name", "is_default"}] of this machine's print queues, and the
// addresses on the local /24 that accept connections on the raw printing port.
void installed_printers(const PrintingContext& ctx, ReplyFn reply);
void scan_printers(const PrintingContext& ctx, ReplyFn reply);

// The rows of the till's command table.
till::CommandReply printer_settings_command(const CommandContext& context, const Args& args);
till::CommandReply set_printer_settings_command(const CommandContext& context, const Args& args);
till::CommandReply print_receipt_command(const CommandContext& context, const Args& args);
till::CommandReply test_print_command(const CommandContext& context, const Args& args);
till::CommandReply open_cash_drawer_command(const CommandContext& context, const Args& args);
till::CommandReply installed_printers_command(const CommandContext& context, const Args& args);
till::CommandReply scan_printers_command(const CommandContext& context, const Args& args);

}  // namespace tarvenel::till::commands
