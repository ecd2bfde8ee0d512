// Backup names read back in the machine's zone (Europe/London here, with its clock changes), the
// check of a name from a route, and pruning of a real folder.

#include "backup/files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include "core/error.hpp"

namespace tarvenel::store::backup {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// Exercises the backup file functions on names and on a real temporary folder: reading a name back
// into kind and instant, checking a requested name, listing and pruning. LondonZone sets TZ before
// the first test of a suite, since names hold local digits while expected instants are in UTC.
// BackupFolder builds on it with a folder and a config that points there, so a test fills the
// folder, calls the function and compares what is returned or left. Tables of cases drive the
// parsing, checking and pruning tests.
class LondonZone : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("TZ", "Europe/London", 1); }
};

class BackupFolder : public LondonZone {
  protected:
    // mkdtemp replaces the six X's in place, so it needs a writable string, and backup_dir is set
    // only afterwards, from the final name. An ASSERT would not compile here, because it returns
    // from the function and a constructor cannot do that.
    BackupFolder() {
        std::string dir = (fs::temp_directory_path() / "tarvenel-backup-XXXXXX").string();
        EXPECT_NE(::mkdtemp(dir.data()), nullptr);
        config.backup_dir = dir;
    }
    ~BackupFolder() override { fs::remove_all(config.backup_dir); }

    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next call looks at the folder.
    void add(const std::string& name, std::string bytes = "PGDMP") {
        std::ofstream(config.backup_dir / name, std::ios::binary) << bytes;
    }
    // A set makes comparisons independent of the order in which the directory is read. Folders and
    // stray files are included, so a leftover of any type shows up.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(config.backup_dir)) out.insert(e.path().filename().string());
        return out;
    }
    StoreConfig config;
};

// Built from UTC fields without consulting TZ, so the expected values do not rest on the zone
// conversion being tested.
Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return time_point_cast<microseconds>(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

// An empty kind means the name must be refused; the instant is then ignored.
struct ParseCase {
    std::string name;
    std::optional<BackupKind> kind;
    Instant at;
};

class ParseName : public LondonZone, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseName, ReadsKindAndInstantInTheLocalZone) {
    const auto& c = GetParam();
    const auto parsed = parse_backup_name(c.name);
    if (!c.kind) {
        EXPECT_FALSE(parsed) << c.name;
        return;
    }
    // ASSERT ends the test here, before an empty result would be dereferenced below.
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->first, *c.kind);
    EXPECT_EQ(parsed->second, c.at);
}

// The summer case shows the shift: 12:00:00 on 1 July is read as 11:00:00 UTC. The refused names
// cover letter case, local times that are ambiguous or skipped, impossible dates and times (30
// February, 24:60), digit groups of the wrong length, a letter among the digits and a missing
// time.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseName,
    ::testing::Values(
        // Winter: London is UTC; summer: one hour ahead.
        ParseCase{"tarvenel-S1-20250131-213005-manual.dump", BackupKind::manual, utc(2025, 1, 31, 21, 30, 5)},
        ParseCase{"tarvenel-S1-20250701-120000-pre-restore.dump", BackupKind::pre_restore, utc(2025, 7, 1, 11, 0, 0)},
        ParseCase{"tarvenel-A2-20250701-220000-nightly.dump", BackupKind::nightly, utc(2025, 7, 1, 21, 0, 0)},
        ParseCase{"tarvenel-S1-20250131-213005-Manual.dump", std::nullopt, {}},
        // 01:30 on 26 October 2025 happens twice; on 30 March 2025 it never happens.
        ParseCase{"tarvenel-S1-20251026-013000-nightly.dump", std::nullopt, {}},
        ParseCase{"tarvenel-S1-20250330-013000-nightly.dump", std::nullopt, {}},
        ParseCase{"tarvenel-S1-20250230-120000-manual.dump", std::nullopt, {}},
        ParseCase{"tarvenel-S1-20250131-246000-manual.dump", std::nullopt, {}},
        ParseCase{"tarvenel-S1-2025013-2130050-manual.dump", std::nullopt, {}},
        ParseCase{"tarvenel-S1-20250131-21300x-manual.dump", std::nullopt, {}},
        ParseCase{"tarvenel-S1-20250131-manual.dump", std::nullopt, {}},
        ParseCase{"Tarvenel-S1-20250131-213005-manual.dump", std::nullopt, {}}));

// Formatting applies no zone shift: 21:30:05 goes in and 213005 comes out.
TEST_F(LondonZone, NamesRoundTripThroughTheLocalClock) {
    const LocalTime local{sys_days(year(2025) / 1 / 31) + hours(21) + minutes(30) + seconds(5)};
    EXPECT_EQ(backup_file_name("S1", BackupKind::manual, local), "tarvenel-S1-20250131-213005-manual.dump");
    EXPECT_EQ(local_date_text(local), "20250131");
    EXPECT_EQ(local_hour_text(local), "21");
}

struct CheckCase {
    std::string name;
    int status;  // 0: accepted
};

class CheckName : public BackupFolder, public ::testing::WithParamInterface<CheckCase> {};

// Every case gets the same full set of entries, so a refusal comes from the name or the type of
// entry, not from an empty folder.
TEST_P(CheckName, RefusesBadFormsAndAnythingButARegularFile) {
    add("export.dump");
    add("-x.dump");
    fs::create_directory(config.backup_dir / "folder.dump");
    // Named after the unique folder, so that runs side by side do not share it. It lies beside the
    // folder, where the fixture's cleanup does not reach, hence the removal at the end of the
    // test.
    std::ofstream(config.backup_dir.parent_path() / (config.backup_dir.filename().string() + "-outside")) << "PGDMP";
    // The target is an existing regular file, so a check that followed links would accept this
    // name; the expected 404 shows that the link itself is refused.
    fs::create_symlink(config.backup_dir.parent_path() / (config.backup_dir.filename().string() + "-outside"),
                       config.backup_dir / "link.dump");
    const auto& c = GetParam();
    // Both outcomes are compared with the status: a returned path is right only for 0, and a
    // thrown error must carry the case's own code.
    try {
        const auto path = check_backup_name(config, c.name);
        EXPECT_EQ(c.status, 0) << c.name;
        EXPECT_EQ(path, config.backup_dir / c.name);
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), c.status) << c.name;
        if (e.status() == 400) {
            EXPECT_EQ(e.text(), BAD_NAME_MESSAGE);
        } else {
            EXPECT_EQ(e.text(), "backup '" + c.name + "' not found");
        }
    }
    fs::remove(config.backup_dir.parent_path() / (config.backup_dir.filename().string() + "-outside"));
}

// The length limit counts the suffix: 196 + 5 = 201 characters is a bad name, while 195 + 5 = 200
// passes the form check and is merely not found. "-x.dump" exists in the folder and still gives
// 400, so form is judged ahead of existence.
INSTANTIATE_TEST_SUITE_P(Names, CheckName,
                         ::testing::Values(CheckCase{"export.dump", 0}, CheckCase{".dump", 400},
                                           CheckCase{"a/b.dump", 400}, CheckCase{"a b.dump", 400},
                                           CheckCase{"-x.dump", 400}, CheckCase{std::string(196, 'a') + ".dump", 400},
                                           CheckCase{std::string(195, 'a') + ".dump", 404},
                                           CheckCase{"missing.dump", 404}, CheckCase{"link.dump", 404},
                                           CheckCase{"folder.dump", 404}, CheckCase{"export.txt", 400}));

TEST_F(BackupFolder, ListsDumpsNewestFirstAndSkipsTheRest) {
    add("tarvenel-S1-20250131-213005-manual.dump", "PGDMP12");
    add("tarvenel-S1-20250201-010000-nightly.dump");
    add("tarvenel-S1-20250201-010000-manual.dump");
    add("tarvenel-S1-20250202-010000-manual.dump.part");
    add("notes.txt");
    add("export.dump", "abc");
    // This name carries no time, so its place in the order comes from the modification time. Left
    // at the present, it would sort ahead of the 2025 files instead of last.
    fs::last_write_time(config.backup_dir / "export.dump", fs::file_time_type::clock::now() - hours(24 * 365 * 30));
    const auto files = list_backups(config);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "tarvenel-S1-20250201-010000-nightly.dump");  // same instant: name descending
    EXPECT_EQ(files[1].name, "tarvenel-S1-20250201-010000-manual.dump");
    EXPECT_EQ(files[2].name, "tarvenel-S1-20250131-213005-manual.dump");
    EXPECT_EQ(files[2].size_bytes, 7u);
    EXPECT_EQ(files[3].name, "export.dump");
    EXPECT_EQ(files[3].kind, BackupKind::uploaded);
    EXPECT_EQ(write_backup_file(files[2]).dump(),
              R"({"name":"tarvenel-S1-20250131-213005-manual.dump","kind":"manual","size_bytes":7,)"
              R"("taken_at":"2025-01-31T21:30:05Z"})");
}

TEST_F(BackupFolder, AMissingFolderListsEmptyAndIsMade) {
    config.backup_dir /= "inner";
    EXPECT_TRUE(list_backups(config).empty());
    EXPECT_TRUE(fs::is_directory(config.backup_dir));
}

// Day i counts from 1 January 2025 at noon, odd days nightly and even days manual: day_name(3) is
// dated 20250104 and nightly. Mixing kinds shows that pruning counts them together.
std::string day_name(int i) {
    return backup_file_name("S1", i % 2 ? BackupKind::nightly : BackupKind::manual,
                            LocalTime(sys_days(year(2025) / 1 / 1) + days(i) + hours(12)));
}

struct PruneCase {
    int keep;
    std::size_t left;
};

class Prune : public BackupFolder, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Prune, KeepsTheNewestAndAtLeastOne) {
    for (int i = 0; i < 20; ++i) add(day_name(i));
    prune_backups(config, GetParam().keep);
    const auto left = names();
    ASSERT_EQ(left.size(), GetParam().left);
    // With 14 left, this looks for days 19 down to 6; together with the size check, that proves
    // days 0 to 5 are gone.
    for (int i = 0; i < static_cast<int>(GetParam().left); ++i) EXPECT_TRUE(left.count(day_name(19 - i)));
}

INSTANTIATE_TEST_SUITE_P(Keeps, Prune, ::testing::Values(PruneCase{0, 1}, PruneCase{1, 1}, PruneCase{14, 14}));

TEST_F(BackupFolder, AnEntryThatCannotGoStaysAndTheOthersGo) {
    for (int i = 1; i < 5; ++i) add(day_name(i));
    // Older than all of them, and a folder that holds a file: no removal can take it.
    fs::create_directories(config.backup_dir / day_name(0) / "inside");
    // Of the four plain files, days 3 and 4 fill the two places and days 1 and 2 go. The failure
    // on day 0 must neither throw nor stop the other removals.
    prune_backups(config, 2);
    EXPECT_EQ(names(), (std::set<std::string>{day_name(0), day_name(3), day_name(4)}));
}

TEST_F(BackupFolder, FutureDatedFilesNeitherCountNorGoAndTheNewFileStays) {
    add("tarvenel-S1-20991231-000000-manual.dump");
    for (int i = 0; i < 3; ++i) add(day_name(i));
    const std::string fresh = backup_file_name("S1", BackupKind::manual, local_now());
    add(fresh);
    // With a single place, the new file takes it and all three January files go. If the 2099 file
    // counted, it would be the newest and fill that place.
    prune_backups(config, 1, fresh);
    EXPECT_EQ(names(), (std::set<std::string>{"tarvenel-S1-20991231-000000-manual.dump", fresh}));
    // With room for more, the new file fills one place and the newest of the others the rest.
    for (int i = 0; i < 3; ++i) add(day_name(i));
    prune_backups(config, 2, fresh);
    EXPECT_EQ(names(), (std::set<std::string>{"tarvenel-S1-20991231-000000-manual.dump", fresh, day_name(2)}));
}

}  // namespace
}  // namespace tarvenel::store::backup
