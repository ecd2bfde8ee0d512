/*
 * Calls the printing commands as plain functions and checks their replies, their console lines and
 * the bytes that reach a printer. The fixture gives each test its own folder, a fixed clock in
 * UTC, and a context that joins a blocking runtime to a serial executor for receipts. Helpers turn
 * the reply callbacks into futures, so a test can hold several calls open at once and choose when
 * to wait. The printer is a loopback socket or a CUPS scheduler started for the test, and the
 * expected bytes come from the device library's own builders.
 */
#include "commands/printing.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "cupsd.hpp"
#include "loopback_printer.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/device/escpos.hpp"
#include "tarvenel/device/transport.hpp"
#include "tarvenel/store/runtime.hpp"

namespace tarvenel::till::commands {
namespace {

using test::Loopback;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using device::PrinterSettings;

const std::string NO_PRINTER = "No printer is set up on this machine — Settings → Printing";

std::string bytes_text(const device::Bytes& b) { return {b.begin(), b.end()}; }

// Packs three bytes into 24 bits and emits four 6-bit symbols, reading zeros past the end and
// writing "=" for the symbols that have no data. "A" is 65, so the groups are 16 and 16 and the
// result is "QQ==". Empty input gives empty text.
std::string base64(const std::string& data) {
    static constexpr std::string_view A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // Without the cast, a byte such as 0xFF could be a negative char and spill ones into the
        // higher bits of `n`.
        const auto at = [&](std::size_t k) { return k < data.size() ? static_cast<unsigned char>(data[k]) : 0u; };
        const unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += A[(n >> 18) & 63];
        out += A[(n >> 12) & 63];
        out += i + 1 < data.size() ? A[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? A[n & 63] : '=';
    }
    return out;
}

// The context points at receipts_, which in turn posts to runtime_. The members are declared so
// that receipts_ is destroyed before the runtime it uses.
class PrintingTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "tarvenel-till-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        // "data" is not created here, which lets a test see whether a command creates it.
        ctx_ = {dir_ / "data", [this](std::function<void()> w) { runtime_.spawn_blocking(std::move(w)); }, &receipts_};
        // This instant appears in the receipt log line to the millisecond and on the test page to
        // the minute; the UTC zone keeps both the same on any machine.
        set_clock_for_tests([] { return *parse_rfc3339("2026-03-05T14:07:09.042Z"); });
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        // Stopped first, so that no work is left using the folder or the fixed clock when they go.
        runtime_.stop();
        set_clock_for_tests({});
        fs::remove_all(dir_);
    }
    // Saves through the command itself. A failed assertion leaves only this helper, and the
    // calling test carries on.
    void save(const PrinterSettings& s) { ASSERT_EQ(set_printer_settings(ctx_, s).error, std::nullopt); }

    std::future<CommandReply> receipt(std::uint32_t width, std::uint32_t rows, std::string bits) {
        // Shared with the callback, so the promise lives until the reply comes, after this helper
        // has returned.
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto future = promise->get_future();
        print_receipt(ctx_, width, rows, std::move(bits),
                      [promise](CommandReply r) { promise->set_value(std::move(r)); });
        return future;
    }
    // No address means the saved printer; a given one, even an empty one, is used instead of it.
    std::future<CommandReply> page(std::optional<std::string> address) {
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto future = promise->get_future();
        test_print(ctx_, std::move(address), [promise](CommandReply r) { promise->set_value(std::move(r)); });
        return future;
    }

    fs::path dir_;
    store::Runtime runtime_{store::Runtime::Options{1, 4}};
    SerialExecutor receipts_{[this](std::function<void()> w) { runtime_.spawn_blocking(std::move(w)); }};
    PrintingContext ctx_;
};

TEST_F(PrintingTest, SettingsCommandsAnswerTheCompactFormAndSave) {
    EXPECT_EQ(printer_settings(ctx_).value.dump(),
              R"({"paper":"mm80","connection":{"kind":"none"},"cut":true,"auto_print":false})");
    // Reading the defaults must not create the folder.
    EXPECT_FALSE(fs::exists(ctx_.data_dir));
    // An installed printer without a name is written as kind "usb" with a null name, not left out.
    save({device::Paper::mm58, device::InstalledPrinter{std::nullopt}, false, true});
    EXPECT_EQ(printer_settings(ctx_).value.dump(),
              R"({"paper":"mm58","connection":{"kind":"usb","name":null},"cut":false,"auto_print":true})");
}

// Every case is saved with no printer, yet only the first is answered with that: a fault in the
// bitmap or its width is reported before the printer is looked for.
TEST_F(PrintingTest, ReceiptChecksComeFirstAndEachCallWritesItsLine) {
    struct Case {
        const char* label;
        device::Paper paper;
        std::uint32_t width;
        std::uint32_t rows;
        std::string bits;
        std::string reply;
    };
    // A row takes its dots divided by 8, rounded up, so 570 dots need 72 bytes and that case fails
    // on width alone. Zero sizes are refused although 0 bytes match 0. The huge claim needs
    // 536870912 bytes for each of 4294967295 rows, a product that 32 bits cannot hold; its reply
    // also shows that size is checked before width.
    const std::vector<Case> cases = {
        {"no printer", device::Paper::mm80, 576, 2, base64(std::string(144, '\x55')), NO_PRINTER},
        {"paper mismatch", device::Paper::mm58, 576, 1, base64(std::string(72, '\0')),
         "the receipt is 576 dots wide but the paper is 384 — check Settings → Printing"},
        {"570 dots", device::Paper::mm80, 570, 1, base64(std::string(72, '\0')),
         "the receipt is 570 dots wide but the paper is 576 — check Settings → Printing"},
        {"zero rows", device::Paper::mm80, 576, 0, "",
         "device receipt-printer reported: bitmap is 576x0 but carries 0 bytes, not 0"},
        {"zero width", device::Paper::mm80, 0, 1, "",
         "device receipt-printer reported: bitmap is 0x1 but carries 0 bytes, not 0"},
        {"short data", device::Paper::mm80, 576, 2, base64(std::string(143, '\0')),
         "device receipt-printer reported: bitmap is 576x2 but carries 143 bytes, not 144"},
        {"huge claim", device::Paper::mm80, 4294967295u, 4294967295u, "",
         "device receipt-printer reported: bitmap is 4294967295x4294967295 but carries 0 bytes, not "
         "2305843008676823040"},
        {"line break", device::Paper::mm80, 576, 1, "AAAA\nAAA",
         "device receipt-printer reported: bitmap is not valid base64: Invalid symbol 10, offset 4."},
    };
    for (const Case& c : cases) {
        save({c.paper, device::NoPrinter{}, true, false});
        testing::internal::CaptureStdout();
        const CommandReply reply = receipt(c.width, c.rows, c.bits).get();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(reply.error, c.reply) << c.label;
        // The whole output is compared, so a refused receipt writes its line too, exactly once,
        // with the sizes as claimed.
        EXPECT_EQ(out, "[till 2026-03-05 14:07:09.042]  info printer.attempt — receipt " + std::to_string(c.width) +
                           "x" + std::to_string(c.rows) + " dots\n")
            << c.label;
    }
}

TEST_F(PrintingTest, ReceiptsGoOutWholeAndInTheOrderOfTheCalls) {
    Loopback printer;
    save({device::Paper::mm58, device::NetworkPrinter{printer.address()}, false, false});
    std::vector<std::string> rasters;
    std::vector<std::future<CommandReply>> replies;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) {
        // 384 dots are 48 bytes a row, so each receipt has 14400 bytes of one letter; a swapped or
        // interleaved receipt would show.
        const std::string raster(48 * 300, static_cast<char>('a' + i));
        rasters.push_back(raster);
        replies.push_back(receipt(384, 300, base64(raster)));
    }
    // All five calls are made before the first connection is read. receive_one reads until the
    // sender closes, so each pass takes one whole job, and the replies are collected afterwards
    // because sending may wait for this reading.
    for (int i = 0; i < 5; ++i) {
        const auto& r = rasters[static_cast<std::size_t>(i)];
        const device::Bytes data(r.begin(), r.end());
        EXPECT_EQ(printer.receive_one(), bytes_text(device::escpos_raster_receipt(data, 384, 300, false))) << i;
    }
    for (auto& f : replies) EXPECT_EQ(f.get().error, std::nullopt);
    testing::internal::GetCapturedStdout();
}

TEST_F(PrintingTest, AStuckSchedulerHoldsOnlyTheReceiptQueue) {
    std::string why;
    auto cupsd = test::Cupsd::start(why);
    if (!cupsd) {
        // A machine without a usable scheduler skips the test, but where CI is exactly "true" that
        // is a failure, so the check cannot vanish there unnoticed.
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why;
        GTEST_SKIP() << why;
    }
    Loopback silent;  // takes connections and never answers
    save({device::Paper::mm80, device::InstalledPrinter{test::Cupsd::QUEUE}, true, false});
    // Long enough for the checks below to find the first receipt still waiting, short enough to
    // keep the test quick.
    device::set_installed_deadline_for_tests(1500ms);
    testing::internal::CaptureStdout();
    std::future<CommandReply> stuck;
    {
        test::CupsServerEnv env("127.0.0.1:" + std::to_string(silent.port));
        stuck = receipt(576, 1, base64(std::string(72, 'A')));
        // Gives the first receipt time to reach the silent server before the scope ends and the
        // server setting changes for the second.
        std::this_thread::sleep_for(200ms);
    }
    test::CupsServerEnv env(cupsd->socket().string());
    auto second = receipt(576, 1, base64(std::string(72, 'B')));
    // The settings still answer while the first receipt waits for the silent scheduler.
    EXPECT_EQ(printer_settings(ctx_).value["connection"]["name"], test::Cupsd::QUEUE);
    // A zero wait only looks at the state. About 200 of the 1500 ms have passed, so the first is
    // still held by the silent server and the second is queued behind it.
    EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
    // Waits out the deadline; the next line shows that a timed-out receipt lets the queue move on.
    EXPECT_EQ(stuck.get().error, "device receipt-printer tarvenel-raw timed out");
    EXPECT_EQ(second.get().error, std::nullopt);
    device::set_installed_deadline_for_tests(std::nullopt);
    testing::internal::GetCapturedStdout();
    const device::Bytes b(72, 'B');
    const std::string expected = bytes_text(device::escpos_raster_receipt(b, 576, 1, true));
    // A scheduler can accept a job before it has printed it, so the reply alone does not mean that
    // the bytes are there yet.
    EXPECT_EQ(cupsd->wait_for_printed(expected.size(), 20s), expected);
}

TEST_F(PrintingTest, TestPageTargets) {
    Loopback printer;
    // The saved printer is a queue named "front", but the page must go to the address given in the
    // call.
    save({device::Paper::mm80, device::InstalledPrinter{"front"}, true, false});
    std::string got;
    // Reads on its own thread because this one blocks on the reply; `got` may be looked at only
    // after the join.
    std::thread peer([&] { got = printer.receive_one(); });
    EXPECT_EQ(page(printer.address()).get().error, std::nullopt);
    peer.join();
    // The paper line and the cut still come from the saved settings, although the address does
    // not.
    EXPECT_EQ(got, bytes_text(device::escpos_test_page(
                       {"Test print", "80 mm paper", printer.address(), "05 Mar 2026 14:07"}, true)));

    struct Case {
        PrinterSettings settings;
        std::optional<std::string> address;
        std::string reply;
    };
    // In the second case an empty address does not fall back to the saved queue "front". In the
    // last, an address of blanks counts as no connection.
    const std::vector<Case> cases = {
        {{device::Paper::mm58, device::InstalledPrinter{std::nullopt}, true, false},
         std::nullopt,
         "device the default receipt printer reported: choose a printer by name — the till does not print raw to the "
         "default one"},
        {{device::Paper::mm58, device::InstalledPrinter{"front"}, true, false},
         "",
         "device receipt-printer is not connected"},
        {{device::Paper::mm58, device::NoPrinter{}, true, false}, std::nullopt, NO_PRINTER},
        {{device::Paper::mm58, device::NetworkPrinter{"  "}, true, false},
         std::nullopt,
         "device receipt-printer is not connected"},
    };
    for (const Case& c : cases) {
        save(c.settings);
        EXPECT_EQ(page(c.address).get().error, c.reply);
    }
}

TEST_F(PrintingTest, InstalledPrintersAnswerTheQueuesOrAnEmptyArray) {
    const auto listed = [this] {
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto future = promise->get_future();
        installed_printers(ctx_, [promise](CommandReply r) { promise->set_value(std::move(r)); });
        const CommandReply r = future.get();
        EXPECT_EQ(r.error, std::nullopt);
        return r.value.dump();
    };
    {
        // An unreachable scheduler gives an empty array and no error. This part comes before the
        // skip below, so it runs on machines without a scheduler too.
        test::CupsServerEnv env("/nonexistent/tarvenel/cups.sock");
        EXPECT_EQ(listed(), "[]");
    }
    std::string why;
    auto cupsd = test::Cupsd::start(why);
    if (!cupsd) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why;
        GTEST_SKIP() << why;
    }
    // Makes the queue the default, so that is_default is seen as true.
    cupsd->set_default(test::Cupsd::QUEUE);
    test::CupsServerEnv env(cupsd->socket().string());
    EXPECT_EQ(listed(), R"([{"name":"tarvenel-raw","is_default":true}])");
}

TEST_F(PrintingTest, TheCashDrawerIsNeverConnected) {
    EXPECT_EQ(open_cash_drawer().error, "device cash-drawer is not connected");
}

}  // namespace
}  // namespace tarvenel::till::commands
