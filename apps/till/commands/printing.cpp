/*
 * Prints receipts and test pages, stores the printer settings and lists printers for the till's
 * page. The work sits in functions that take a PrintingContext, several of which answer through a
 * callback; the command-table rows at the end call them with a context whose spawner runs work
 * inline, and wait on a promise where there is a callback. Receipts differ: they pass through one
 * process-wide serial queue with its own thread, and the calling thread blocks until its receipt
 * has had its turn. Failures travel as an optional error text, none meaning success, until they
 * become a reply.
 */
#include "printing.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <ctime>
#include <future>
#include <thread>
#include <variant>

#include "local_address.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/device/base64.hpp"
#include "tarvenel/device/discovery.hpp"
#include "tarvenel/device/escpos.hpp"
#include "tarvenel/device/transport.hpp"
#include "tarvenel/till/console.hpp"

namespace tarvenel::till::commands {

namespace {

constexpr std::string_view NO_PRINTER = "No printer is set up on this machine — Settings → Printing";

// "05 Mar 2026 14:07" in local time; the month names are English whatever the locale says.
std::string test_page_time() {
    static constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now()));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // tm_mon counts from 0 and tm_year from 1900, so March 2026 arrives as 2 and 126 and prints as
    // "Mar" and 2026.
    return fmt::format("{:02} {} {:04} {:02}:{:02}", local.tm_mday, MONTHS[static_cast<std::size_t>(local.tm_mon)],
                       local.tm_year + 1900, local.tm_hour, local.tm_min);
}

std::optional<std::string> error_text(const std::optional<device::DeviceError>& e) {
    if (!e) return std::nullopt;
    return e->text();
}

// Runs as a job of the receipt queue and reads the settings there, so a change saved while a
// receipt waits applies to that receipt. The first check that fails decides the error text.
std::optional<std::string> send_receipt(const std::filesystem::path& data_dir, std::uint32_t width_dots,
                                        std::uint32_t rows, const std::string& bits) {
    const device::PrinterSettings settings = device::load_printer_settings(data_dir);
    auto decoded = device::decode_base64(bits);
    if (auto* fault = std::get_if<std::string>(&decoded))
        return device::DeviceError::reported("receipt-printer", fmt::format("bitmap is not valid base64: {}", *fault))
            .text();
    const auto& data = std::get<device::Bytes>(decoded);
    // Each row is padded to whole bytes: 570 dots take (570 + 7) / 8 = 72 bytes, so 100 rows need
    // 7200. In 32 bits the + 7 or the product could wrap; in 64 bits even the largest arguments
    // fit.
    const std::uint64_t expected = std::uint64_t{rows} * ((std::uint64_t{width_dots} + 7) / 8);
    // Zero needs its own test, because an empty bitmap with 0 rows would match an expected size of
    // 0.
    if (width_dots == 0 || rows == 0 || data.size() != expected)
        return device::DeviceError::reported(
                   "receipt-printer",
                   fmt::format("bitmap is {}x{} but carries {} bytes, not {}", width_dots, rows, data.size(), expected))
            .text();
    const std::uint32_t paper = device::paper_dots(settings.paper);
    if (width_dots != paper)
        return fmt::format("the receipt is {} dots wide but the paper is {} — check Settings → Printing", width_dots,
                           paper);
    // The checks come before the connection: a faulty bitmap is reported with no printer set up.
    if (std::holds_alternative<device::NoPrinter>(settings.connection)) return std::string(NO_PRINTER);
    const device::Bytes stream = device::escpos_raster_receipt(data, width_dots, rows, settings.cut);
    if (const auto* net = std::get_if<device::NetworkPrinter>(&settings.connection))
        return error_text(device::print_raw_network(net->address, stream));
    // std::get relies on the two tests above having ruled out the other connection kinds; a
    // further kind added to the variant would throw here until it gets its own branch.
    return error_text(
        device::print_raw_installed(std::get<device::InstalledPrinter>(settings.connection).name, stream));
}

CommandReply reply_of(const std::optional<std::string>& error) {
    return error ? CommandReply::fail(*error) : CommandReply::ok();
}

}  // namespace

// draining_ stays true from the spawn until drain finds the queue empty, so at most one drain runs
// and later posts only append. When the spawner throws, the caller gets the exception and the job
// will not run.
void SerialExecutor::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
    try {
        // spawn_ must hand the work to another thread: mutex_ is held during this call and drain
        // locks it too, so a spawner that ran the work inline would block on itself.
        spawn_([this] { drain(); });
    } catch (...) {
        // Nothing drains: take the job back (the queue was empty) so that the next post tries again.
        jobs_.pop_back();
        draining_ = false;
        throw;
    }
}

void SerialExecutor::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                // Cleared under the same lock as the empty check: a concurrent post either adds
                // its job before the check, or sees false and starts a new drain. No job is left
                // behind in between.
                draining_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so posting never waits for a printer. A job must keep its
        // exceptions to itself: one escaping here would leave draining_ set and end the queue's
        // thread, and with it the process.
        job();
    }
}

namespace {

// The receipt queue drains on a thread of its own rather than on the blocking pool: the commands
// that wait for a receipt hold pool threads, and a queue waiting for a free pool thread behind
// them would never move.
SerialExecutor& receipt_queue() {
    // The static makes one queue for the whole process. A thread starts when a job arrives at an
    // idle queue and ends once the queue is empty.
    static SerialExecutor receipts([](std::function<void()> work) { std::thread(std::move(work)).detach(); });
    return receipts;
}

}  // namespace

CommandReply printer_settings(const PrintingContext& ctx) {
    return CommandReply::ok(device::settings_json(device::load_printer_settings(ctx.data_dir)));
}

CommandReply set_printer_settings(const PrintingContext& ctx, const device::PrinterSettings& settings) {
    return reply_of(device::save_printer_settings(ctx.data_dir, settings));
}

void print_receipt(const PrintingContext& ctx, std::uint32_t width_dots, std::uint32_t rows, std::string bits,
                   ReplyFn reply) {
    log_event("info", "printer.attempt", fmt::format("receipt {}x{} dots", width_dots, rows));
    // The job owns copies of everything it uses, since the context may be a temporary that is gone
    // before the receipt's turn. If post throws, reply is not called and the caller must answer.
    ctx.receipts->post([data_dir = ctx.data_dir, width_dots, rows, bits = std::move(bits), reply = std::move(reply)] {
        std::optional<std::string> error;
        try {
            error = send_receipt(data_dir, width_dots, rows, bits);
        } catch (const std::exception& e) {
            // The page waits for an answer, and the queue must go on with the next receipt.
            error = fmt::format("the receipt could not be printed: {}", e.what());
        }
        reply(reply_of(error));
    });
}

// A given address wins over the saved connection, so a printer can be tried before it is saved;
// paper width and cut still come from the settings.
std::optional<std::string> run_test_print(const device::PrinterSettings& settings,
                                          const std::optional<std::string>& address) {
    const std::string paper_line = fmt::format("{} mm paper", device::paper_millimetres(settings.paper));
    const auto page = [&](const std::string& target) {
        return device::escpos_test_page({"Test print", paper_line, target, test_page_time()}, settings.cut);
    };
    if (address) return error_text(device::print_raw_network(*address, page(*address)));
    if (const auto* net = std::get_if<device::NetworkPrinter>(&settings.connection))
        return error_text(device::print_raw_network(net->address, page(net->address)));
    // An installed printer may have no name; the page then says "the default printer", while the
    // missing name itself is passed on to the print call.
    if (const auto* usb = std::get_if<device::InstalledPrinter>(&settings.connection))
        return error_text(device::print_raw_installed(usb->name, page(usb->name.value_or("the default printer"))));
    return std::string(NO_PRINTER);
}

void test_print(const PrintingContext& ctx, std::optional<std::string> address, ReplyFn reply) {
    // Read before the work is spawned, so an exception here reaches the caller rather than the
    // callback.
    device::PrinterSettings settings = device::load_printer_settings(ctx.data_dir);
    ctx.spawn_blocking([settings = std::move(settings), address = std::move(address), reply = std::move(reply)] {
        std::optional<std::string> error;
        try {
            error = run_test_print(settings, address);
        } catch (const std::exception& e) {
            error = fmt::format("the test print could not run: {}", e.what());
        }
        reply(reply_of(error));
    });
}

void installed_printers(const PrintingContext& ctx, ReplyFn reply) {
    ctx.spawn_blocking([reply = std::move(reply)] {
        auto out = nlohmann::ordered_json::array();
        try {
            for (const auto& queue : device::list_installed_printers())
                out.push_back({{"name", queue.name}, {"is_default", queue.is_default}});
        } catch (const std::exception&) {
            // Drops entries gathered before the failure, so a partial list is never shown as
            // complete.
            out = nlohmann::ordered_json::array();
        }
        reply(CommandReply::ok(std::move(out)));
    });
}

void scan_printers(const PrintingContext& ctx, ReplyFn reply) {
    // Found on the calling thread before the spawn; none is passed on to the scan as it is.
    const auto local = scan_local_address();
    ctx.spawn_blocking([local, reply = std::move(reply)] {
        auto out = nlohmann::ordered_json::array();
        try {
            for (const auto& address : device::scan_subnet_for_printers(local)) out.push_back(address);
        } catch (const std::exception&) {
            out = nlohmann::ordered_json::array();
        }
        reply(CommandReply::ok(std::move(out)));
    });
}

CommandReply open_cash_drawer() { return CommandReply::fail(device::DeviceError::not_connected("cash-drawer").text()); }

// ---- The rows of the command table ---------------------------------------------------------------
// A table handler already runs where its row says (the window thread, or a task on the blocking
// pool), so the work the functions above would hand to the pool runs here, on the caller's thread.

namespace {

// The spawner runs work before returning, so test prints and printer lists have answered by the
// time the call returns. Only receipts move to another thread.
PrintingContext here(const CommandContext& context) {
    return {context.data_folder, [](std::function<void()> work) { work(); }, &receipt_queue()};
}

till::CommandReply to_table(const CommandReply& reply) {
    if (reply.error) return till::CommandReply::error(*reply.error);
    // Compact JSON text. Bytes that are not valid UTF-8, as a printer name might hold, become
    // replacement characters; the default handler would throw instead.
    return till::CommandReply::value(reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Runs a command that answers through a callback and waits for its answer.
template <class F>
till::CommandReply wait_for(F&& start) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto done = answer->get_future();
    start([answer](CommandReply r) { answer->set_value(std::move(r)); });
    // Every path of the started command must call its reply: this frame also holds the promise, so
    // a dropped callback would leave get() waiting forever instead of failing.
    return to_table(done.get());
}

}  // namespace

till::CommandReply printer_settings_command(const CommandContext& context, const Args&) {
    return to_table(printer_settings(here(context)));
}

till::CommandReply set_printer_settings_command(const CommandContext& context, const Args& args) {
    device::PrinterSettings settings;
    try {
        // The dispatcher has checked only that this is an object; its fields are read here, and a
        // fault returns before anything is saved.
        settings = read_json<device::PrinterSettings>(args.value("settings").dump());
    } catch (const json::ReadError& fault) {
        return till::CommandReply::error(
            fmt::format("invalid arguments for command `set_printer_settings`, key `settings`: {}", fault.cause));
    }
    return to_table(set_printer_settings(here(context), settings));
}

till::CommandReply print_receipt_command(const CommandContext& context, const Args& args) {
    try {
        // Capturing by reference works because wait_for calls this lambda before it returns, on
        // the same thread.
        return wait_for([&](ReplyFn reply) {
            print_receipt(here(context), args.u32("widthDots"), args.u32("rows"), args.text("bits"), std::move(reply));
        });
    } catch (const std::exception& e) {  // the queue could not start its thread
        return till::CommandReply::error(fmt::format("the receipt could not be printed: {}", e.what()));
    }
}

till::CommandReply test_print_command(const CommandContext& context, const Args& args) {
    return wait_for([&](ReplyFn reply) { test_print(here(context), args.optional_text("address"), std::move(reply)); });
}

till::CommandReply open_cash_drawer_command(const CommandContext&, const Args&) { return to_table(open_cash_drawer()); }

till::CommandReply installed_printers_command(const CommandContext& context, const Args&) {
    return wait_for([&](ReplyFn reply) { installed_printers(here(context), std::move(reply)); });
}

till::CommandReply scan_printers_command(const CommandContext& context, const Args&) {
    return wait_for([&](ReplyFn reply) { scan_printers(here(context), std::move(reply)); });
}

}  // namespace tarvenel::till::commands
