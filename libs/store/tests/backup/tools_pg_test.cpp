// The dump and restore tools as the backups run them, with fake programs that record what they
// were given, and the nightly task's ticks under a fixed clock in a zone with clock changes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "backup/backup.hpp"
#include "backup/backup_task.hpp"
#include "backup/tools.hpp"
#include "backup_fixture.hpp"
#include "core/error.hpp"
#include "db/db.hpp"

namespace tarvenel::test {
namespace {
namespace fs = std::filesystem;
namespace backup = store::backup;
using namespace std::chrono;

Instant utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return time_point_cast<microseconds>(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi));
}

class Tools : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("TZ", "Europe/London", 1); }
    Shop shop = fresh_shop("S1");
    TempDir folder;
    FakeTools tools;
    // Built from shop, folder and tools, so it must stay declared after them: members are
    // initialised in declaration order.
    store::AppState state = with_backup_folder(shop.state, folder.path(), tools.dir());
    const store::StoreConfig& config() const { return *state.config; }
};

TEST_F(Tools, ThePasswordGoesInTheEnvironmentNeverInTheArguments) {
    tools.dump();
    const auto address = store::db::split_password(config().database_url);
    // Without a password in the test address, the search below would prove nothing and the
    // dereference would be undefined.
    ASSERT_TRUE(address.password);
    const auto file = backup::take_dump(state.pool, config(), "S1", backup::BackupKind::manual);
    EXPECT_EQ(read_file(folder.path() / file.name), "PGDMP-fake");
    const std::string args = tools.args("pg_dump");
    EXPECT_EQ(args.find(*address.password), std::string::npos) << args;
    // One argument per line. The program writes to the name with .part added, yet the finished
    // bytes were read above under the final name, so a dump gets that name only once it is
    // complete.
    EXPECT_EQ(args, fmt::format("--format=custom\n--no-owner\n--no-privileges\n--file\n{}\n{}\n",
                                (folder.path() / (file.name + ".part")).string(), address.url));
    // The closing newline makes the match exact, so a longer value that merely begins with the
    // password fails.
    EXPECT_NE(tools.env("pg_dump").find("PGPASSWORD=" + *address.password + "\n"), std::string::npos);
}

TEST_F(Tools, ProgramsThatCannotRunAreNamedInBothForms) {
    // No fake has been put in the folder at this point, so starting either program fails.
    const auto in_folder = backup::check_dump_tool(state.pool, config());
    ASSERT_TRUE(in_folder.error);
    EXPECT_EQ(*in_folder.error,
              fmt::format("could not run pg_dump in {}: No such file or directory", tools.dir().string()));
    EXPECT_EQ(backup::restore_dump(state.pool, config(), folder.path() / "x.dump"),
              fmt::format("could not run pg_restore in {}: No such file or directory", tools.dir().string()));

    // A copy, so that dropping pg_bin leaves the fixture's config alone. Without pg_bin the
    // program is looked up through PATH, and the message changes to advice on installing it.
    auto bare = std::make_shared<store::StoreConfig>(config());
    bare->pg_bin.reset();
    // Copied into a string because setenv may invalidate the pointer that getenv returned. PATH is
    // narrowed to the tools folder so that a pg_dump installed on the machine is not found.
    const std::string path = ::getenv("PATH");
    ::setenv("PATH", tools.dir().c_str(), 1);
    const auto searched = backup::check_dump_tool(state.pool, *bare);
    const auto error = api_error([&] { backup::take_dump(state.pool, *bare, "S1", backup::BackupKind::manual); });
    ::setenv("PATH", path.c_str(), 1);
    const std::string text =
        "could not run pg_dump: No such file or directory. Install the PostgreSQL client tools or set "
        "TARVENEL_PG_BIN to their folder";
    EXPECT_EQ(searched.error, text);
    EXPECT_EQ(error.text(), text);
    EXPECT_EQ(error.status(), 500);
    EXPECT_TRUE(folder_names(folder.path()).empty());
}

TEST_F(Tools, ADumpThatFailsLeavesNoPartFile) {
    tools.real_dump();
    auto bad = std::make_shared<store::StoreConfig>(config());
    // Only the address handed to the program is bad; the pool still reaches the shop's database.
    // The failure therefore comes from pg_dump itself, after it has started.
    bad->database_url = "postgresql://nobody@127.0.0.1:1/none";
    const auto error = api_error([&] { backup::take_dump(state.pool, *bad, "S1", backup::BackupKind::manual); });
    EXPECT_TRUE(error.text().starts_with("pg_dump failed: ")) << error.text();
    EXPECT_TRUE(folder_names(folder.path()).empty());
}

TEST_F(Tools, TwoDumpsInOneSecondGetTwoCompleteFiles) {
    // The pause makes the two runs overlap, and $$ adds the shell's process id so that their
    // contents differ. Sharing one part file would leave both ids in it, or a repeated header.
    tools.dump("printf 'PGDMP' > \"$out\"; sleep 1; printf -- '-%s' $$ >> \"$out\"");
    // launch::async forces a separate thread; a deferred call would run only at get(), one dump
    // after the other.
    auto one = std::async(std::launch::async,
                          [&] { return backup::take_dump(state.pool, config(), "S1", backup::BackupKind::manual); });
    auto two = std::async(std::launch::async,
                          [&] { return backup::take_dump(state.pool, config(), "S1", backup::BackupKind::manual); });
    const auto a = one.get();
    const auto b = two.get();
    EXPECT_NE(a.name, b.name);
    const std::string first = read_file(folder.path() / a.name);
    const std::string second = read_file(folder.path() / b.name);
    EXPECT_TRUE(first.starts_with("PGDMP-")) << first;
    EXPECT_EQ(first.find("PGDMP", 1), std::string::npos) << first;
    EXPECT_TRUE(second.starts_with("PGDMP-")) << second;
    EXPECT_NE(first, second);
    // Exactly two entries also means that no .part file is left.
    EXPECT_EQ(folder_names(folder.path()).size(), 2u);
}

// ---- The nightly task ----------------------------------------------------------------------------

class Nightly : public Tools {
  protected:
    void SetUp() override { tools.dump(); }
    // The clock is fixed for a single tick and released straight after, so each call stands for
    // one wake-up of the task at the given moment.
    void tick_at(Instant at) {
        clock.emplace(at);
        backup::nightly_backup_tick(state);
        clock.reset();
    }
    // Matching the end of the name leaves out manual dumps and unfinished .part files.
    std::vector<std::string> nightly_files() {
        std::vector<std::string> out;
        for (const auto& n : folder_names(folder.path())) {
            if (n.ends_with("-nightly.dump")) out.push_back(n);
        }
        return out;
    }
    // Tests that skip this call run on the defaults, which take a dump at 22.
    void save_policy(bool enabled, int hour, int keep) {
        shop.pool.execute("INSERT INTO backup_policy (enabled, hour, keep) VALUES ($1, $2, $3)", {enabled, hour, keep});
    }
    std::optional<FixedClock> clock;
    LogCapture log{"tarvenel_store::backup"};
};

TEST_F(Nightly, TheDefaultHourIs22AndOneFileADay) {
    tick_at(utc(2025, 1, 15, 21, 59));
    EXPECT_TRUE(nightly_files().empty());
    tick_at(utc(2025, 1, 15, 22, 30));  // a start within the hour takes it at once
    EXPECT_EQ(nightly_files(), std::vector<std::string>{"tarvenel-S1-20250115-223000-nightly.dump"});
    // The 10 bytes are the length of the fake's output, "PGDMP-fake".
    EXPECT_TRUE(log.contains("INFO nightly backup written: tarvenel-S1-20250115-223000-nightly.dump (10 bytes)"));
    // Still within the hour, but today's file exists, so nothing is added; by 23:00 the hour has
    // passed as well.
    tick_at(utc(2025, 1, 15, 22, 31));
    EXPECT_EQ(nightly_files().size(), 1u);
    tick_at(utc(2025, 1, 15, 23, 0));
    EXPECT_EQ(nightly_files().size(), 1u);
}

TEST_F(Nightly, HourSevenAndTheZonesOwnClock) {
    save_policy(true, 7, 14);
    tick_at(utc(2025, 7, 1, 7, 10));  // 08:10 in London
    EXPECT_TRUE(nightly_files().empty());
    // London is an hour ahead in July, so 06:10 UTC is 07:10 there, and the file name carries
    // 071000.
    tick_at(utc(2025, 7, 1, 6, 10));
    EXPECT_EQ(nightly_files(), std::vector<std::string>{"tarvenel-S1-20250701-071000-nightly.dump"});
}

TEST_F(Nightly, OtherKindsDoNotCountAndARemovedFileIsTakenAgain) {
    // May or may not write a file, depending on the real hour; whatever it wrote is removed so
    // that the fixed ticks start clean.
    backup::nightly_backup_tick(state);  // outside any clock fix: whatever hour it is now
    for (const auto& n : nightly_files()) fs::remove(folder.path() / n);
    std::ofstream(folder.path() / "tarvenel-S1-20250115-220500-manual.dump") << "PGDMP";
    tick_at(utc(2025, 1, 15, 22, 10));
    ASSERT_EQ(nightly_files().size(), 1u);
    // The file in the folder is what marks the night as done, so once it is gone the next tick in
    // the hour takes a new one.
    fs::remove(folder.path() / nightly_files().front());
    tick_at(utc(2025, 1, 15, 22, 20));
    EXPECT_EQ(nightly_files(), std::vector<std::string>{"tarvenel-S1-20250115-222000-nightly.dump"});
}

TEST_F(Nightly, MissingToolsWarnEveryMinuteOfTheHour) {
    fs::remove(tools.dir() / "pg_dump");
    tick_at(utc(2025, 1, 15, 22, 0));
    tick_at(utc(2025, 1, 15, 22, 1));
    const std::string warn = fmt::format(
        "WARN scheduled backup: could not run pg_dump in {}: No such file or directory", tools.dir().string());
    const auto lines = log.lines();
    // Two ticks give two warnings: a failed attempt does not count as the night's backup, so the
    // next minute tries again.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warn), 2);
    EXPECT_TRUE(folder_names(folder.path()).empty());
}

TEST_F(Nightly, TheFirstStoreCodeNamesTheFileAndNoStoreDoesNothing) {
    shop.pool.execute("UPDATE store SET code = 'B1'");
    // Added after B1 yet chosen for the name, so the first store is the first by code, not by
    // insertion.
    shop.add_store("A2");
    tick_at(utc(2025, 1, 15, 22, 0));
    EXPECT_EQ(nightly_files(), std::vector<std::string>{"tarvenel-A2-20250115-220000-nightly.dump"});

    auto empty = with_backup_folder(empty_database(), folder.path() / "empty", tools.dir());
    // Drops the lines of the successful tick above, so that any line found later belongs to the
    // database without stores.
    log.clear();
    clock.emplace(utc(2025, 1, 15, 22, 0));
    backup::nightly_backup_tick(empty);
    clock.reset();
    EXPECT_FALSE(fs::exists(folder.path() / "empty" / "tarvenel-A2-20250115-220000-nightly.dump"));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(Nightly, OneDumpInTheRepeatedHour) {
    save_policy(true, 1, 14);
    // 26 October 2025: 01:00 to 01:59 in London comes twice, at 00:00 and at 01:00 UTC.
    for (int minute = 0; minute < 60; minute += 7) tick_at(utc(2025, 10, 26, 0, minute));
    // The local clock reads 01:00 again, but the file from the first pass already covers the date.
    // parse_backup_name gives no instant for a time in this hour, so the once-a-day rule has to
    // hold without one.
    for (int minute = 0; minute < 60; minute += 7) tick_at(utc(2025, 10, 26, 1, minute));
    EXPECT_EQ(nightly_files(), std::vector<std::string>{"tarvenel-S1-20251026-010000-nightly.dump"});
}

TEST_F(Nightly, AFutureDatedFileDoesNotPushTonightsOut) {
    save_policy(true, 22, 1);
    std::ofstream(folder.path() / "tarvenel-S1-20991231-000000-manual.dump") << "PGDMP";
    // Keep is 1, so a 2099 file that counted would push tonight's dump out, and the next tick
    // would write another under a later minute. Finding only 220000 after five ticks shows that
    // the first one survived.
    for (int minute = 0; minute < 5; ++minute) tick_at(utc(2025, 1, 15, 22, minute));
    EXPECT_EQ(nightly_files(), std::vector<std::string>{"tarvenel-S1-20250115-220000-nightly.dump"});
    EXPECT_TRUE(fs::exists(folder.path() / "tarvenel-S1-20991231-000000-manual.dump"));
}

}  // namespace
}  // namespace tarvenel::test
