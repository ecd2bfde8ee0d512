// The printing commands as the page calls them, through the command table: argument decoding,
// the replies as the page receives them, and which of them keep off the calling thread.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "command_harness.hpp"
#include "cupsd.hpp"
#include "loopback_printer.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/device/escpos.hpp"

namespace tarvenel::till {
namespace {

using namespace std::chrono_literals;

// Reads the printer's next connection on a thread of its own.
std::future<std::string> next_job(const test::Loopback& printer) {
    // The thread starts at once and blocks in accept until a connection comes. It holds the
    // printer by reference, so the printer must outlive the future, and a job that never connects
    // leaves get() waiting.
    return std::async(std::launch::async, [&printer] { return printer.receive_one(); });
}

// The address is pasted in without JSON escaping, so it must hold no quotes or backslashes.
std::string network_settings(const std::string& address) {
    return R"({"settings":{"paper":"mm80","connection":{"kind":"network","address":")" + address +
           R"("},"cut":true,"auto_print":false}})";
}

TEST(PrintingCommands, SettingsAreReadAndSavedThroughTheTable) {
    test::CommandHarness harness;
    // A fresh harness has nothing saved, so these are the default settings.
    EXPECT_EQ(harness.call("printer_settings"),
              CommandReply::value(R"({"paper":"mm80","connection":{"kind":"none"},"cut":true,"auto_print":false})"));
    EXPECT_EQ(harness.call("set_printer_settings", network_settings("10.0.0.7")), CommandReply::null());
    EXPECT_EQ(harness.call("printer_settings"),
              CommandReply::value(R"({"paper":"mm80","connection":{"kind":"network","address":"10.0.0.7"},)"
                                  R"("cut":true,"auto_print":false})"));

    // Settings the reader refuses are an argument fault, and nothing is saved.
    for (const std::string args :
         {R"({"settings":{"paper":"mm99","connection":{"kind":"none"},"cut":true,"auto_print":false}})",
          R"({"settings":{"paper":"mm58","connection":{"kind":"none"},"cut":true}})"}) {
        // The first has an unknown paper and the second lacks "auto_print". Just the start of the
        // reply is compared, up to where the reader's own reason begins.
        const CommandReply r = harness.call("set_printer_settings", args);
        EXPECT_FALSE(r.ok) << args;
        EXPECT_TRUE(r.text.starts_with("invalid arguments for command `set_printer_settings`, key `settings`: "))
            << r.text;
    }
    EXPECT_EQ(harness.call("set_printer_settings", R"({"settings":"mm58"})"),
              CommandReply::error("invalid arguments for command `set_printer_settings`, key `settings`: expected an "
                                  "object"));
    // The address saved earlier is still there, so none of the three refused calls replaced it,
    // even in part.
    EXPECT_EQ(harness.call("printer_settings").text.find("10.0.0.7") != std::string::npos, true);
    EXPECT_EQ(harness.call("open_cash_drawer"), CommandReply::error("device cash-drawer is not connected"));
}

TEST(PrintingCommands, AReceiptAndATestPageReachThePrinter) {
    test::CommandHarness harness;
    test::Loopback printer;
    ASSERT_EQ(harness.call("set_printer_settings", network_settings(printer.address())), CommandReply::null());

    // One row of 576 dots: 72 bytes of 0xFF, "////" in Base64 per three of them.
    std::string bits;
    // 24 groups of 3 bytes make 72 bytes, and 72 times 8 is the 576 dots of the row.
    for (int i = 0; i < 24; ++i) bits += "////";
    // Started before the command because harness.call hands back the reply itself, leaving this
    // thread unable to read the printer in the meantime.
    auto got = next_job(printer);
    testing::internal::CaptureStdout();
    const CommandReply printed =
        harness.call("print_receipt", R"({"widthDots":576,"rows":1,"bits":")" + bits + R"("})");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, CommandReply::null());
    EXPECT_NE(console.find("printer.attempt \u2014 receipt 576x1 dots"), std::string::npos) << console;
    const device::Bytes row(72, 0xFF);
    // The last argument matches the "cut":true in network_settings; the expected stream is built
    // from the decoded bytes, so the Base64 decoding is checked as well.
    const device::Bytes stream = device::escpos_raster_receipt(row, 576, 1, true);
    EXPECT_EQ(got.get(), std::string(stream.begin(), stream.end()));

    testing::internal::CaptureStdout();
    std::string narrow_row;  // 48 bytes
    // Each "AAAA" is three zero bytes, so 16 of them give the 48 bytes that 384 dots need. The
    // bitmap agrees with itself and only its width is wrong for the paper.
    for (int i = 0; i < 16; ++i) narrow_row += "AAAA";
    const CommandReply narrow =
        harness.call("print_receipt", R"({"widthDots":384,"rows":1,"bits":")" + narrow_row + R"("})");
    testing::internal::GetCapturedStdout();
    // No reader is started for this call. Had the refused receipt connected anyway, its connection
    // would wait in the backlog and be taken by the next job's reader in place of the test page.
    EXPECT_EQ(narrow,
              CommandReply::error("the receipt is 384 dots wide but the paper is 576 — check Settings → Printing"));

    // The earlier future was used up by get(), so it can be replaced without waiting.
    got = next_job(printer);
    EXPECT_EQ(harness.call("test_print", R"({"address":")" + printer.address() + R"("})"), CommandReply::null());
    EXPECT_NE(got.get().find("Test print\n80 mm paper\n" + printer.address() + "\n"), std::string::npos);
}

// Calls invoke_handler directly, because the thread that runs the reply callback is what is being
// tested.
TEST(PrintingCommands, TheDeviceCommandsKeepOffTheCallingThread) {
    // The socket path does not exist, so the list of installed printers comes back empty whatever
    // the machine has set up.
    test::CupsServerEnv no_scheduler("/nonexistent/tarvenel/cups.sock");
    auto context = std::make_shared<CommandContext>();
    test::TempDir folder;
    context->data_folder = folder.path();
    for (const std::string name : {"print_receipt", "test_print", "installed_printers"}) {
        // The callback holds both promises by reference and they belong to this pass of the loop,
        // so both futures must be waited for before the pass ends.
        std::promise<std::thread::id> where;
        std::promise<CommandReply> reply;
        // The three bytes of "AAAA" fall short of the 72 that 576 dots by one row need, so this
        // receipt cannot succeed. Its thread is still checked, since a refusal must also come from
        // elsewhere.
        const std::string args = name == "print_receipt" ? R"({"widthDots":576,"rows":1,"bits":"AAAA"})" : "{}";
        testing::internal::CaptureStdout();
        ASSERT_TRUE(invoke_handler(context, name, args, [&](CommandReply r) {
            where.set_value(std::this_thread::get_id());
            reply.set_value(std::move(r));
        }));
        // Waiting here also keeps the capture open until the callback has run, so the receipt's
        // console line stays out of the test output.
        const std::thread::id answered_on = where.get_future().get();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(answered_on, std::this_thread::get_id()) << name;
        const CommandReply r = reply.get_future().get();
        if (name == "installed_printers")
            EXPECT_EQ(r, CommandReply::value("[]"));
        else
            EXPECT_FALSE(r.ok) << name;  // no printer is set up in this folder
    }
}

}  // namespace
}  // namespace tarvenel::till
