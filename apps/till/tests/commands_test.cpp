// The dispatcher and the shell's commands, through the command harness.

#include "tarvenel/till/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "command_harness.hpp"

namespace tarvenel::till {
namespace {

using test::CommandHarness;
using namespace std::chrono_literals;

// Records every run, so that a refused call can be shown not to have run.
std::atomic<int> probe_runs{0};

// Echoes the decoded arguments back in a fixed key order, because ordered_json keeps the order of
// insertion. The cases can therefore compare whole replies as text, and a changed order here
// breaks them.
CommandReply probe_command(const CommandContext&, const Args& args) {
    ++probe_runs;
    nlohmann::ordered_json echo;
    echo["name"] = args.text("name");
    // An absent note and a null one both come out as no value and leave the key out, so the two
    // cases give the same `{"name":"a","count":3}`.
    if (auto note = args.optional_text("note")) echo["note"] = *note;
    echo["count"] = args.u32("count");
    return CommandReply::value(echo.dump());
}

// The third value marks `note` as one that may be left out. The two rows without it must be
// present, and null counts as absent for them.
constexpr ArgSpec PROBE_ARGS[] = {{"name", ArgType::string}, {"count", ArgType::u32}, {"note", ArgType::string, true}};
const Command PROBE_TABLE[] = {{"probe", PROBE_ARGS, RunsOn::window_thread, probe_command}};

// Names match exactly, so a capital letter or a trailing blank is enough for "not found". Keys
// that the table doesn't list are ignored. For the count, a wrong kind (`"3"`, `2.5`) and a whole
// number out of range (`-1`, `4294967296`) give different messages; 4294967295 is the largest one
// taken.
TEST(Dispatch, DecodesArgumentsOrRefusesWithoutRunning) {
    struct Case {
        std::string name;
        std::string args;
        CommandReply reply;
        bool runs;
    } cases[] = {
        {"probe", R"({"name":"a","count":3})", CommandReply::value(R"({"name":"a","count":3})"), true},
        {"probe", R"({"name":"a","count":3,"note":null})", CommandReply::value(R"({"name":"a","count":3})"), true},
        {"probe", R"({"name":"a","count":3,"note":"n","extra":[1]})",
         CommandReply::value(R"({"name":"a","note":"n","count":3})"), true},
        {"probe", R"({"name":"a","count":4294967295})", CommandReply::value(R"({"name":"a","count":4294967295})"),
         true},
        {"Probe", R"({"name":"a","count":3})", CommandReply::error("command `Probe` not found"), false},
        {"probe ", R"({"name":"a","count":3})", CommandReply::error("command `probe ` not found"), false},
        {"prob", R"({"name":"a","count":3})", CommandReply::error("command `prob` not found"), false},
        {"probe", R"({"count":3})",
         CommandReply::error("invalid arguments for command `probe`, key `name`: the command misses the required key "
                             "`name`"),
         false},
        {"probe", R"({"name":null,"count":3})",
         CommandReply::error("invalid arguments for command `probe`, key `name`: the command misses the required key "
                             "`name`"),
         false},
        {"probe", R"({"name":7,"count":3})",
         CommandReply::error("invalid arguments for command `probe`, key `name`: expected a string"), false},
        {"probe", R"({"name":"a","count":"3"})",
         CommandReply::error("invalid arguments for command `probe`, key `count`: expected an unsigned 32-bit number"),
         false},
        {"probe", R"({"name":"a","count":2.5})",
         CommandReply::error("invalid arguments for command `probe`, key `count`: expected an unsigned 32-bit number"),
         false},
        {"probe", R"({"name":"a","count":-1})",
         CommandReply::error("invalid arguments for command `probe`, key `count`: the number is outside the range of "
                             "an unsigned 32-bit number"),
         false},
        {"probe", R"({"name":"a","count":4294967296})",
         CommandReply::error("invalid arguments for command `probe`, key `count`: the number is outside the range of "
                             "an unsigned 32-bit number"),
         false},
        {"probe", R"({"name":"a","count":3,"note":false})",
         CommandReply::error("invalid arguments for command `probe`, key `note`: expected a string"), false},
        {"probe", R"(["a",3])",
         CommandReply::error("invalid arguments for command `probe`: the arguments are not a JSON object"), false},
    };
    // One harness serves all the cases, so a refused call must also leave the dispatcher able to
    // answer the next one.
    CommandHarness harness({}, PROBE_TABLE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        // The counter belongs to the process and is never reset, so each case looks at the
        // difference its own call makes.
        const int before = probe_runs;
        EXPECT_EQ(harness.call(c.name, c.args), c.reply);
        // The reply alone would not show that a refused call stopped before the handler; the
        // counter does.
        EXPECT_EQ(probe_runs - before, c.runs ? 1 : 0);
    }
}

// A task that waits until it is told to go, and one that answers at once.
std::atomic<bool> slow_may_finish{false};

// Holds its thread until the test sets the flag, looking once a millisecond. A test that calls it
// must set the flag before it joins the caller, or the join never ends.
CommandReply slow_command(const CommandContext&, const Args&) {
    while (!slow_may_finish) std::this_thread::sleep_for(1ms);
    return CommandReply::value(R"("slow")");
}
CommandReply fast_command(const CommandContext&, const Args&) { return CommandReply::value(R"("fast")"); }

// Both rows take no arguments and run as tasks, off the window thread, so that one may wait while
// the other answers.
const Command TASK_TABLE[] = {{"slow", {}, RunsOn::task, slow_command}, {"fast", {}, RunsOn::task, fast_command}};

// The slow call is made from a second thread, since `call` hands back the reply and would hold up
// the test itself. Each reply has its own text, so a swapped pair would show.
TEST(Dispatch, TasksReplyEachToTheirOwnCallInAnyOrder) {
    CommandHarness harness({}, TASK_TABLE);
    // The flag outlives the test. If the test is repeated in one process it would still be true
    // from the last run, and the slow task could finish too early.
    slow_may_finish = false;
    std::optional<CommandReply> slow;
    std::thread caller([&] { slow = harness.call("slow"); });
    // The fast task is answered while the slow one still runs: tasks do not hold each other up.
    EXPECT_EQ(harness.call("fast"), CommandReply::value(R"("fast")"));
    // This read needs no lock: the caller writes `slow` only once the handler has returned, and
    // the flag still prevents that.
    EXPECT_FALSE(slow.has_value());
    slow_may_finish = true;
    caller.join();
    // The join above makes the caller's write visible here, so the value can be compared directly.
    EXPECT_EQ(slow, CommandReply::value(R"("slow")"));
}

// The dispatcher calls a row's handler without a check: every row of the till's table has one.
TEST(CommandTable, EveryRowHasItsHandler) {
    for (const auto& command : command_table()) EXPECT_NE(command.handler, nullptr) << command.name;
}

TEST(StoreConnectionCommand, AnswersTheStartOutcomeAsExactBytes) {
    struct Case {
        StoreConnection connection;
        std::string reply;
    } cases[] = {
        {{"http://10.0.0.5:8787/", false, std::nullopt},
         R"({"url":"http://10.0.0.5:8787/","standalone":false,"error":null,"warning":null})"},
        {{"http://127.0.0.1:8787", true, std::nullopt},
         R"({"url":"http://127.0.0.1:8787","standalone":true,"error":null,"warning":null})"},
        {{"http://127.0.0.1:8787", true, "Port 8787 is \"taken\" \u2014 again"},
         R"({"url":"http://127.0.0.1:8787","standalone":true,"error":"Port 8787 is \"taken\" )"
         "\u2014"
         R"( again","warning":null})"},
        {{"http://127.0.0.1:8787", true, std::nullopt, "/data/shop.json was not read (it is not well-formed JSON)"},
         R"({"url":"http://127.0.0.1:8787","standalone":true,"error":null,)"
         R"j("warning":"/data/shop.json was not read (it is not well-formed JSON)"})j"},
    };
    for (const auto& c : cases) {
        // The connection is handed over when the harness is built, so each case needs a harness of
        // its own.
        CommandHarness harness(c.connection);
        EXPECT_EQ(harness.call("store_connection"), CommandReply::value(c.reply));
    }
}

// The whole reply is matched in one piece, which fixes the order of the keys and the absence of
// others.
TEST(ShellInfoCommand, KeysInOrderAndASevenDigitCommit) {
    CommandHarness harness;
    auto reply = harness.call("shell_info");
    ASSERT_TRUE(reply.ok);
    std::smatch match;
    // The commit is captured loosely here and checked for its form below, so that a wrong commit
    // is reported by itself and not as a mismatch of the whole reply.
    ASSERT_TRUE(std::regex_match(
        reply.text, match,
        std::regex(R"re(\{"platform":"linux","owns_function_keys":true,"version":"0\.1\.32","commit":"([^"]*)"\})re")))
        << reply.text;
    EXPECT_TRUE(std::regex_match(match[1].str(), std::regex("^[0-9a-f]{7}$"))) << match[1];
}

// The reply is the new state: the window starts out windowed, so the first call answers true and
// the second false.
TEST(ToggleFullscreenCommand, FlipsTheWindowAndReportsItsFailures) {
    CommandHarness harness;
    EXPECT_EQ(harness.call("toggle_fullscreen"), CommandReply::value("true"));
    EXPECT_EQ(harness.call("toggle_fullscreen"), CommandReply::value("false"));
    EXPECT_FALSE(harness.window().fullscreen);

    harness.window().fail_read = true;
    EXPECT_EQ(harness.call("toggle_fullscreen"), CommandReply::error("the window state could not be read"));
    // The two writes are those of the two successful calls above. A third would mean that the
    // command switched without knowing the state.
    EXPECT_EQ(harness.window().writes, 2) << "a failed read must leave the window alone";
    // The read must work again here, or the next call would stop at it and never reach the failing
    // write.
    harness.window().fail_read = false;
    harness.window().fail_write = true;
    EXPECT_EQ(harness.call("toggle_fullscreen"), CommandReply::error("the window could not be switched"));
    EXPECT_FALSE(harness.window().fullscreen);
}

// `shop_role` follows what was saved, while `store_connection` keeps answering what the harness
// was built with. A saved role does not change the running connection.
TEST(ShopRoleCommands, SaveThenReadWhileTheConnectionStays) {
    CommandHarness harness({"http://127.0.0.1:8787", true, std::nullopt});
    EXPECT_EQ(harness.call("shop_role"), CommandReply::value(R"({"mode":"standalone"})"));
    // The unknown key `x` is accepted but not kept, as the next reading shows.
    EXPECT_EQ(harness.call("set_shop_role", R"({"role":{"mode":"remote","url":"http://10.0.0.7:8787","x":1}})"),
              CommandReply::null());
    EXPECT_EQ(harness.call("shop_role"), CommandReply::value(R"({"mode":"remote","url":"http://10.0.0.7:8787"})"));
    EXPECT_EQ(harness.call("store_connection"),
              CommandReply::value(R"({"url":"http://127.0.0.1:8787","standalone":true,"error":null,"warning":null})"));
    // A standalone role has no use for a url, so even one of the wrong type is passed over and not
    // saved.
    EXPECT_EQ(harness.call("set_shop_role", R"({"role":{"mode":"standalone","url":5}})"), CommandReply::null());
    EXPECT_EQ(harness.call("shop_role"), CommandReply::value(R"({"mode":"standalone"})"));
}

// The four refusals are a mode in the wrong case, a remote role without a url, a url that is a
// number, and a role that is no object.
TEST(ShopRoleCommands, RefusesMalformedRolesAndReportsAFailedSave) {
    CommandHarness harness;
    for (std::string args : {R"({"role":{"mode":"Remote","url":"x"}})", R"({"role":{"mode":"remote"}})",
                             R"({"role":{"mode":"remote","url":3}})", R"({"role":"standalone"})"}) {
        auto reply = harness.call("set_shop_role", args);
        EXPECT_FALSE(reply.ok) << args;
        // Just the start is compared: it names the command and the key, while the reason after it
        // differs from case to case.
        EXPECT_TRUE(reply.text.starts_with("invalid arguments for command `set_shop_role`, key `role`: "))
            << reply.text;
    }
    EXPECT_FALSE(std::filesystem::exists(harness.data_folder())) << "a refused call must not write";

    // A file stands where the data folder should be.
    std::filesystem::create_directories(harness.data_folder().parent_path());
    // The stream is a temporary, closed at the end of the statement, so the file is in place
    // before the command runs.
    std::ofstream(harness.data_folder()) << "x";
    EXPECT_EQ(harness.call("set_shop_role", R"({"role":{"mode":"standalone"}})"),
              CommandReply::error("The setting could not be saved: Not a directory"));
}

}  // namespace
}  // namespace tarvenel::till
