// The backup routes over the real HTTP server, with the real PostgreSQL tools where the database
// itself is dumped and loaded, and fake ones where a failure or a slow load is the point.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "../sales/bill_builders.hpp"
#include "api_client.hpp"
#include "backup/backup.hpp"
#include "backup/tools.hpp"
#include "backup_fixture.hpp"
#include "core/restore_gate.hpp"
#include "waits.hpp"

namespace tarvenel::test {
namespace {
namespace fs = std::filesystem;
namespace backup = store::backup;

// Members are built in the order they are declared, and each needs the ones before it: the state
// takes the pool, folder and tools, the server takes the state, the client takes the server's
// port, and the token comes from signing in through that client. They are destroyed in reverse, so
// the server goes before the folders and the shop it uses. Tests act through HTTP and then check
// the answer, the folder, the database and sometimes the log.
class BackupHttp : public ::testing::Test {
  protected:
    Shop shop = fresh_shop("S1");
    TempDir folder;
    FakeTools tools;
    store::AppState state = with_backup_folder(shop.state, folder.path(), tools.dir());
    TestHttpServer server{state};
    ApiClient api{server.port()};
    std::string token = api.sign_in(shop.code, "marie", "sunrise2024");

    // The recording scripts pass through to the real programs by default. A test may overwrite a
    // script while the server is up, and the next run of that tool uses the new one.
    void SetUp() override {
        tools.real_dump();
        tools.real_restore();
    }
    static std::string path(std::string_view rest = {}) { return fmt::format("/v1/stores/S1/backups{}", rest); }
    Answer take() const { return api.send("POST", path(), token); }
    // The name in the path and the typed confirmation are separate, so a test can make them
    // differ.
    Answer restore(const std::string& name, const std::string& confirm) const {
        return api.post(path("/" + name + "/restore"), {{"confirm", confirm}}, token);
    }
    // Tests add a tenant after taking a backup, so the count tells which data is loaded: 1 means
    // the backup's, 2 means the later state.
    int64_t tenants() { return count(shop.pool, "SELECT count(*) FROM tenant"); }
};

TEST_F(BackupHttp, TakeListDownloadAndDelete) {
    // Keeping one copy makes the take below prune the folder.
    ASSERT_EQ(api.put(path("/policy"), {{"enabled", true}, {"hour", 22}, {"keep", 1}}, token).status, 200);
    for (const auto* old : {"tarvenel-S1-20240101-000000-manual.dump", "export.dump"}) {
        std::ofstream(folder.path() / old) << "PGDMP";
    }
    // A file dated 2099 ranks as newer than the backup about to be taken. With keep at 1 both must
    // remain: the fresh backup is not pruned just because another file sorts ahead of it, while
    // the two older files go.
    std::ofstream(folder.path() / "tarvenel-S1-20991231-000000-manual.dump") << "PGDMP";
    const Answer taken = take();
    ASSERT_EQ(taken.status, 201) << taken.body;
    const std::string name = taken.json()["name"];
    EXPECT_EQ(taken.json()["kind"], "manual");
    EXPECT_EQ(folder_names(folder.path()), (std::set<std::string>{name, "tarvenel-S1-20991231-000000-manual.dump"}));
    EXPECT_EQ(shop.audit_count("data.backup_taken"), 1);

    const Answer overview = api.get(path(), token);
    ASSERT_EQ(overview.status, 200) << overview.body;
    // The version comes from the real pg_dump behind the script, so the machine running the test
    // needs major version 15.
    EXPECT_TRUE(overview.json()["tool"].get<std::string>().starts_with("pg_dump (PostgreSQL) 15"));
    EXPECT_TRUE(overview.json()["tool_error"].is_null());
    EXPECT_EQ(overview.json()["files"].size(), 2u);
    // The list runs newest first by the date of the backup, which puts 2099 ahead of the one just
    // taken.
    EXPECT_EQ(overview.json()["files"][0]["name"], "tarvenel-S1-20991231-000000-manual.dump");

    const Answer download = api.get(path("/" + name), token);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.body, read_file(folder.path() / name));
    EXPECT_EQ(download.header("Content-Length"), std::to_string(fs::file_size(folder.path() / name)));
    EXPECT_EQ(download.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(download.header("Content-Disposition"), "attachment; filename=\"" + name + "\"");
    // A download counts as an export and leaves its own audit row.
    EXPECT_EQ(shop.audit_count("data.exported"), 1);

    EXPECT_EQ(api.send("DELETE", path("/" + name), token).status, 204);
    // Deleting twice is not silently accepted: the second call finds no file and says so.
    const Answer again = api.send("DELETE", path("/" + name), token);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.message(), "backup '" + name + "' not found");
}

TEST_F(BackupHttp, TheOverviewGoesStaleAfter26HoursAndShowsMissingTools) {
    std::ofstream(folder.path() / "export.dump") << "PGDMP";
    // The limit is 26 hours, 26 × 3600 = 93,600 seconds. The name export.dump carries no date, so
    // the file's modification time has to serve as the time of the backup.
    const auto written = std::chrono::file_clock::now() - std::chrono::seconds(93'600);
    fs::last_write_time(folder.path() / "export.dump", written);
    // Cutting to microseconds gives the value the answer is compared with. It can only move the
    // time back by less than a microsecond, so the file's real age never passes the limit at the
    // first check.
    const Instant at =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(written));
    // The file was dated back by the same 26 hours, so the fixed clock stands at about the
    // present. At exactly 93,600 seconds the backup is still fresh, and one second more makes it
    // stale.
    FixedClock clock(at + std::chrono::seconds(93'600));
    Answer a = api.get(path(), token);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["stale"], false);
    EXPECT_EQ(a.json()["last_taken_at"], to_rfc3339(at));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(api.get(path(), token).json()["stale"], true);

    // Without the program the overview still answers 200 and lists the files, and only the tool
    // fields change. The failure is reported as data and not as a failed request.
    fs::remove(tools.dir() / "pg_dump");
    a = api.get(path(), token);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.json()["tool"].is_null());
    EXPECT_EQ(a.json()["tool_error"],
              fmt::format("could not run pg_dump in {}: No such file or directory", tools.dir().string()));
    EXPECT_EQ(a.json()["files"].size(), 1u);
}

TEST_F(BackupHttp, ADownloadWhoseAuditRowIsRefusedSendsNothing) {
    std::ofstream(folder.path() / "export.dump") << "PGDMP-secret";
    // The trigger refuses only the export row, so other audited work is unaffected. The audit row
    // has to be written before the first byte of the file goes out: if it came after, the status
    // and part of the content would already be with the client.
    shop.pool.batch(
        "CREATE FUNCTION refuse_export() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.action = 'data.exported' THEN RAISE EXCEPTION 'no'; END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER refuse_export BEFORE INSERT ON audit_event FOR EACH ROW EXECUTE FUNCTION refuse_export();");
    const Answer a = api.get(path("/export.dump"), token);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.find("secret"), std::string::npos);
}

// The message is compared only for refused values and stays empty for accepted ones.
struct PolicyCase {
    int hour;
    int keep;
    int status;
    std::string message;
};

class PolicyValues : public BackupHttp, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyValues, AreCheckedHourFirst) {
    const auto& c = GetParam();
    const Answer a = api.put(path("/policy"), {{"enabled", false}, {"hour", c.hour}, {"keep", c.keep}}, token);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 200) {
        // The body is compared as text, which fixes the order of the keys too. The doubled braces
        // are fmt's escape for single ones: 23 and 365 give
        // {"enabled":false,"hour":23,"keep":365}.
        EXPECT_EQ(a.body, fmt::format(R"({{"enabled":false,"hour":{},"keep":{}}})", c.hour, c.keep));
        EXPECT_EQ(shop.audit_count("store.config_changed"), 1);
    } else {
        EXPECT_EQ(a.message(), c.message);
        // A new shop has no policy row, so a count of zero shows that the refused values were not
        // stored.
        EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM backup_policy"), 0);
    }
}

// Both ends of each range are accepted and the values just outside are refused. The last case
// breaks both rules, and the message about the hour shows which check runs first.
INSTANTIATE_TEST_SUITE_P(Values, PolicyValues,
                         ::testing::Values(PolicyCase{23, 365, 200, ""}, PolicyCase{0, 1, 200, ""},
                                           PolicyCase{24, 7, 400, "the hour must be between 0 and 23"},
                                           PolicyCase{-1, 7, 400, "the hour must be between 0 and 23"},
                                           PolicyCase{3, 0, 400, "keep between 1 and 365 copies"},
                                           PolicyCase{3, 366, 400, "keep between 1 and 365 copies"},
                                           PolicyCase{24, 0, 400, "the hour must be between 0 and 23"}));

TEST_F(BackupHttp, AnUnknownStoreIsRefusedBeforeTheValues) {
    // Hour 30 is out of range as well, so a 404 proves that the store is looked up before the
    // values are checked.
    const Answer a = api.put("/v1/stores/ZZ/backups/policy", {{"enabled", true}, {"hour", 30}, {"keep", 7}}, token);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.message(), "store 'ZZ' not found");
}

TEST_F(BackupHttp, ARestoreBringsTheBackupBackAndRecordsItThere) {
    const std::string name = take().json()["name"];
    // The second tenant is not in the backup. When the count falls from 2 to 1, the load really
    // replaced the data.
    shop.add_tenant();
    ASSERT_EQ(tenants(), 2);
    // Blanks and line ends around the typed name are ignored, as the leading space and the newline
    // here show.
    const Answer a = restore(name, " " + name + "\n");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["restored"], name);
    const std::string safety = a.json()["safety"];
    EXPECT_TRUE(safety.ends_with("-pre-restore.dump"));
    // The backup was taken from the schema already in use, so no migration is left to run after
    // the load.
    EXPECT_EQ(a.json()["migrations"], nlohmann::ordered_json::array());
    EXPECT_EQ(tenants(), 1);
    // The load replaces the audit table too. The row can be found only because it is written after
    // the load, into the restored database.
    EXPECT_EQ(shop.audit_count("data.backup_restored"), 1);
    EXPECT_FALSE(fs::exists(store::restore_marker(*state.config)));
    // The server goes on working on the restored database.
    EXPECT_EQ(api.get(path(), token).status, 200);
}

struct RefusedRestore {
    std::string file;
    std::string bytes;
    std::string confirm;
    int status;
    std::string message;
};

// Each case puts one file in the folder and asks for its restore.
class RestoreRefusals : public BackupHttp, public ::testing::WithParamInterface<RefusedRestore> {};

TEST_P(RestoreRefusals, ChangeNothing) {
    const auto& c = GetParam();
    std::ofstream(folder.path() / c.file) << c.bytes;
    const Answer a = restore(c.file, c.confirm);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.message(), c.message);
    // Only the test's own file is there, so the refusal came before a safety copy was made.
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{c.file});
}

// The confirmation must match in case and in full: neither EXPORT.dump nor export will do. The
// header check needs all five bytes of PGDMP, so a file holding just PGD is refused like any other
// text.
INSTANTIATE_TEST_SUITE_P(Cases, RestoreRefusals,
                         ::testing::Values(RefusedRestore{"export.dump", "PGDMP", "EXPORT.dump", 400,
                                                          "type the name of the backup to confirm the restore"},
                                           RefusedRestore{"export.dump", "PGDMP", "export", 400,
                                                          "type the name of the backup to confirm the restore"},
                                           RefusedRestore{"export.dump", "just text", "export.dump", 400,
                                                          "that file is not a PostgreSQL dump and cannot be restored"},
                                           RefusedRestore{
                                               "export.dump", "PGD", "export.dump", 400,
                                               "that file is not a PostgreSQL dump and cannot be restored"}));

TEST_F(BackupHttp, ABackupOfAnotherShopRestoresWithoutAnAuditRow) {
    Shop other = fresh_shop("S2");
    TempDir other_folder;
    auto other_config = with_backup_folder(other.state, other_folder.path(), tools.dir());
    // The dump is taken by a direct call because the running server works on the database of S1.
    // The file is then copied into the folder that server reads.
    const auto file = backup::take_dump(other_config.pool, *other_config.config, "S2", backup::BackupKind::manual);
    fs::copy_file(other_folder.path() / file.name, folder.path() / file.name);
    LogCapture log("tarvenel_store::backup");
    const Answer a = restore(file.name, file.name);
    ASSERT_EQ(a.status, 200) << a.body;
    // The loaded database knows S2 and not S1, so there is no store the audit row could be written
    // for. The restore must still succeed.
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM audit_event WHERE action = 'data.backup_restored'"), 0);
    EXPECT_EQ(count(shop.pool, "SELECT count(*) FROM store WHERE code = 'S2'"), 1);
}

TEST_F(BackupHttp, ATruncatedDumpIsPutBack) {
    const std::string name = take().json()["name"];
    const std::string bytes = read_file(folder.path() / name);
    // The first half keeps the header, so the file passes the first check and fails only once
    // pg_restore reads it. That makes the test reach the path that puts the safety copy back.
    std::ofstream(folder.path() / "cut.dump", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    shop.add_tenant();
    const Answer a = restore("cut.dump", "cut.dump");
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.message().ends_with(". Nothing changed: the database was put back as it was.")) << a.message();
    // Two tenants mean that the safety copy was loaded: it was taken after the second tenant was
    // added, while the backup holds one. The marker may go because putting back succeeded.
    EXPECT_EQ(tenants(), 2);
    EXPECT_FALSE(fs::exists(store::restore_marker(*state.config)));
}

TEST_F(BackupHttp, ARestoreThatCannotPutBackKeepsTheSetUpClosed) {
    std::ofstream(folder.path() / "export.dump") << "PGDMP";
    // The same script serves the load and the attempt to put the safety copy back, so both fail.
    // pg_dump is still the real one, so a usable safety copy exists for the repair at the end.
    tools.restore("echo 'it broke' >&2; exit 1");
    const Answer a = restore("export.dump", "export.dump");
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.message().starts_with("pg_restore failed: it broke. Putting the database back also failed"))
        << a.message();
    ASSERT_TRUE(fs::exists(store::restore_marker(*state.config)));
    // While the marker is there, both ways of setting up a shop are closed, and the answer names
    // the safety copy to restore.
    for (const auto* route : {"/v1/setup/demo", "/v1/setup/fresh"}) {
        const Answer setup = api.send("POST", route, std::nullopt, tarvenel::json::write(sample_shop("S9")).dump());
        EXPECT_EQ(setup.status, 503) << route;
        EXPECT_TRUE(setup.message().starts_with("a restore did not finish: restore tarvenel-S1-")) << setup.body;
    }
    // A restart finds the marker over an empty shop, cannot put the safety copy back with the
    // same broken tool, and keeps it: the set-up says what happened instead of offering a new
    // shop. Once the shop is restored by hand, the next start removes it.
    const std::string marker = read_file(store::restore_marker(*state.config));
    // The first line of the marker is the file name of the safety copy.
    const std::string safety_name = marker.substr(0, marker.find('\n'));
    LogCapture log("tarvenel_store::backup");
    // A direct call stands for the check made at the start of the server.
    backup::check_restore_marker(*state.config, shop.pool);
    ASSERT_TRUE(fs::exists(store::restore_marker(*state.config)));
    EXPECT_TRUE(log.contains(
        "ERROR a restore did not finish and the database holds no shop; putting the safety copy "
        "back failed (pg_restore failed: it broke); the set-up stays closed until " +
        safety_name + " is restored by hand and " + store::restore_marker(*state.config).string() + " removed"));
    const Answer pending = api.get("/v1/setup");
    EXPECT_EQ(pending.status, 200);
    EXPECT_EQ(nlohmann::json::parse(pending.body)["state"], "restore_pending") << pending.body;
    tools.real_restore();
    // The repair by hand empties the schema and then loads the safety copy with the working tool.
    // The result of restore_dump is false when the load went well. With a shop in the database
    // again, the check removes the marker.
    shop.pool.batch("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
    ASSERT_FALSE(backup::restore_dump(state.pool, *state.config, folder.path() / safety_name));
    backup::check_restore_marker(*state.config, shop.pool);
    EXPECT_FALSE(fs::exists(store::restore_marker(*state.config)));
}

TEST_F(BackupHttp, WhileARestoreLoadsOtherRequestsWait) {
    std::ofstream(folder.path() / "export.dump") << "PGDMP";
    const std::string name = take().json()["name"];
    // The script first leaves a file that shows the load has begun, then waits three seconds so
    // that the requests below arrive during it, and at last runs the real tool.
    tools.restore(fmt::format("touch \"$d/started\"; sleep 3; exec /usr/bin/pg_restore \"$@\""));
    {
        HttpClient hang_up(server.port());
        const std::string body = fmt::format(R"({{"confirm":"{}"}})", name);
        hang_up.send_raw(
            fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Type: "
                        "application/json\r\nContent-Length: {}\r\n\r\n{}",
                        path("/" + name + "/restore"), token, body.size(), body));
        // Hanging up before the tool has started would test a different case, so the client stays
        // until the file appears.
        eventually([&] { return fs::exists(tools.dir() / "started"); }, std::chrono::milliseconds(5000));
        ASSERT_TRUE(fs::exists(tools.dir() / "started"));
    }  // the client hangs up while the load runs
    // The restore goes on without its client. Until it ends, requests get 503 with a Retry-After
    // header, and a second restore is turned away too, so two loads cannot overlap. The health
    // route keeps answering.
    const Answer busy = api.get(path(), token);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.json()["error"], "unavailable");
    EXPECT_EQ(busy.message(), "a backup is being restored \u2014 try again when it has finished");
    EXPECT_TRUE(busy.header("Retry-After"));
    EXPECT_EQ(restore("export.dump", "export.dump").status, 503);
    EXPECT_EQ(api.get("/v1/health").status, 200);
    Answer after;
    // The end of the load has no client left to report to, so the test asks again every 100 ms for
    // up to ten seconds until the 503 is gone.
    eventually(
        [&] {
            after = api.get(path(), token);
            return after.status != 503;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(tenants(), 1);
    // The audit row shows that the abandoned request was carried through to its last step.
    EXPECT_EQ(shop.audit_count("data.backup_restored"), 1);
}

TEST_F(BackupHttp, ATakeWhoseClientHangsUpStopsItsDump) {
    LogCapture log("tarvenel_store::backup");
    // The half-written file comes first and the process id second, so once the id can be read
    // there is something to clean up. exec keeps the shell's process id, so the id in the file is
    // that of the sleeping program.
    tools.dump("printf 'PGDMP-half' > \"$out\"; echo $$ > \"$d/pid\"; exec sleep 60");
    const fs::path pid_file = tools.dir() / "pid";
    {
        HttpClient hang_up(server.port());
        ASSERT_TRUE(hang_up.send_raw(fmt::format(
            "POST {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Length: 0\r\n\r\n", path(), token)));
        // The shell creates the file before it writes to it, so the test waits for content and not
        // just for existence.
        eventually([&] { return !read_file(pid_file).empty(); }, std::chrono::milliseconds(10000));
    }  // the client hangs up while pg_dump runs
    const pid_t dump = static_cast<pid_t>(std::stol(read_file(pid_file)));
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH also requires that
    // the server has collected the ended child, since an uncollected one would still count as
    // existing.
    const bool gone = eventually([&] { return ::kill(dump, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(10));
    EXPECT_TRUE(gone) << "pg_dump " << dump << " still runs";
    // The client never learned the name of the backup, so only the start and the end of the log
    // line are compared.
    auto abandoned = [&] {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("WARN backup ") && l.ends_with(" abandoned: the request was dropped");
        });
    };
    eventually([&] { return abandoned(); }, std::chrono::milliseconds(5000));
    EXPECT_TRUE(abandoned());
    // A dropped take leaves neither the half-written file nor an audit row.
    EXPECT_TRUE(folder_names(folder.path()).empty());
    EXPECT_EQ(shop.audit_count("data.backup_taken"), 0);

    // A client that waits still gets its backup.
    tools.dump();
    const Answer taken = take();
    ASSERT_EQ(taken.status, 201) << taken.body;
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{taken.json()["name"].get<std::string>()});
}

// A request holds no connection of the pool while a PostgreSQL tool runs for it (every tool
// runs through one runner): with a pool of one, a statement runs while the dump waits, and the
// request ends after it with its backup.
TEST_F(BackupHttp, NoConnectionIsHeldWhileAToolRuns) {
    // Two files work as signals: the script creates started and then waits for go, so the test
    // decides how long the tool runs.
    tools.dump("touch \"$d/started\"; while [ ! -e \"$d/go\" ]; do sleep 0.05; done; printf 'PGDMP-fake' > \"$out\"");
    store::AppState narrow = state;
    // With a single connection, a request that kept it during the dump would make the query below
    // fail after the five seconds of acquire_timeout.
    narrow.pool =
        store::db::Pool::open(shop.pool.url(), {.max_connections = 1, .acquire_timeout = std::chrono::seconds(5)});
    TestHttpServer server_of_one{narrow};
    const ApiClient at{server_of_one.port()};
    // The request does not return until go exists, so it runs on its own thread while this one
    // uses the pool.
    auto call = std::async(std::launch::async, [&] { return at.send("POST", path(), token); });
    eventually([&] { return fs::exists(tools.dir() / "started"); }, std::chrono::milliseconds(30000));
    ASSERT_TRUE(fs::exists(tools.dir() / "started"));
    EXPECT_EQ(narrow.pool.query_one("SELECT 7").get<int32_t>(0), 7);
    // Creating the file lets the dump finish, and with it the waiting request.
    std::ofstream(tools.dir() / "go").flush();
    const Answer taken = call.get();
    ASSERT_EQ(taken.status, 201) << taken.body;
    EXPECT_EQ(read_file(folder.path() / taken.json()["name"].get<std::string>()), "PGDMP-fake");
}

TEST_F(BackupHttp, UploadsKeepOrReplaceTheirNames) {
    // A name in the form of a backup name is kept with its kind, even when it belongs to another
    // shop: S2's nightly goes through the route of S1 unchanged. export.dump lacks that form and
    // gets a new name for S1 that ends in -uploaded.dump.
    const std::string nightly = "tarvenel-S2-20250115-220000-nightly.dump";
    Answer a =
        api.send("PUT", path("/" + nightly + "/upload"), token, std::string("PGDMP-body"), "application/octet-stream");
    ASSERT_EQ(a.status, 201) << a.body;
    EXPECT_EQ(a.json()["name"], nightly);
    EXPECT_EQ(a.json()["kind"], "nightly");
    a = api.send("PUT", path("/export.dump/upload"), token, std::string("PGDMP-body"), "application/octet-stream");
    ASSERT_EQ(a.status, 201) << a.body;
    EXPECT_TRUE(a.json()["name"].get<std::string>().starts_with("tarvenel-S1-"));
    EXPECT_TRUE(a.json()["name"].get<std::string>().ends_with("-uploaded.dump"));

    // A well-formed name does not help a body without the dump header.
    a = api.send("PUT", path("/tarvenel-S1-20250101-000000-manual.dump/upload"), token, std::string(),
                 "application/octet-stream");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message(), "that is not a Tarvenel backup file (it does not start with a PostgreSQL dump header)");

    // The same name again: refused without the body, and the connection is not reused for it.
    HttpClient raw(server.port());
    const std::string big(1 << 20, 'x');
    const auto refused =
        raw.request("PUT", path("/" + nightly + "/upload"), {{"Authorization", "Bearer " + token}}, big);
    EXPECT_EQ(refused.status, 400);
    // The megabyte that was sent is not read. On a connection kept open, those bytes would be
    // taken for the next request, so the server closes it.
    EXPECT_TRUE(raw.closed_by_peer());
    EXPECT_EQ(api.get(path(), token).status, 200);
}

// Sixteen uploads without a name of their own in one second: each gets a fresh name of its own,
// of the backup names' form, and each is listed as an upload.
TEST_F(BackupHttp, UploadsInOneSecondEachGetANameOfTheirOwn) {
    // The clock stands still, so all sixteen uploads see the same second and the time alone cannot
    // tell their names apart.
    const FixedClock clock;
    const std::vector<Answer> answers = at_once(16, [&] {
        return api.send("PUT", path("/export.dump/upload"), token, std::string("PGDMP-body"),
                        "application/octet-stream");
    });
    std::set<std::string> names;
    for (const Answer& a : answers) {
        ASSERT_EQ(a.status, 201) << a.body;
        names.insert(a.json()["name"].get<std::string>());
    }
    // The set drops duplicates, so a size of 16 means that no two answers shared a name. The
    // folder holding exactly these names shows that no upload overwrote another and no part file
    // stayed behind.
    EXPECT_EQ(names.size(), 16u);
    EXPECT_EQ(folder_names(folder.path()), names);
    const Answer listed = api.get(path(), token);
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json()["files"].size(), 16u) << listed.body;
    for (const auto& file : listed.json()["files"]) {
        EXPECT_EQ(file["kind"], "uploaded") << file;
        const auto read = backup::parse_backup_name(file["name"].get<std::string>());
        ASSERT_TRUE(read) << file;
        EXPECT_EQ(read->first, backup::BackupKind::uploaded);
    }
}

// A sender that hangs up halfway leaves nothing in the folder: its part file goes with it.
TEST_F(BackupHttp, AnUploadCutShortLeavesNoPartFile) {
    const std::string name = "tarvenel-S1-20250115-220000-manual.dump";
    // Until an upload is complete, its bytes lie under the final name with .part added.
    const fs::path part = folder.path() / (name + ".part");
    HttpClient sender(server.port());
    // The head promises 50,000,000 bytes and only 5 + 262,144 follow, so the server is still
    // waiting when the sender closes.
    ASSERT_TRUE(sender.send_raw(
        fmt::format("PUT {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Length: 50000000\r\n\r\nPGDMP",
                    path("/" + name + "/upload"), token) +
        std::string(256 * 1024, 'x')));
    const auto under_way = [&] {
        // The part file may not exist yet when it is first polled. The error code turns that into
        // "not yet" where the other overload would throw.
        std::error_code ec;
        const auto size = fs::file_size(part, ec);
        return !ec && size >= 256 * 1024;
    };
    eventually([&] { return under_way(); }, std::chrono::milliseconds(5000));
    ASSERT_TRUE(under_way()) << "the upload never got under way";
    sender.close();
    eventually([&] { return !fs::exists(part); }, std::chrono::milliseconds(5000));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{});
    // The name is free again.
    const Answer again =
        api.send("PUT", path("/" + name + "/upload"), token, std::string("PGDMP-body"), "application/octet-stream");
    EXPECT_EQ(again.status, 201) << again.body;
}

TEST_F(BackupHttp, AnUploadInPiecesAndItsLogLine) {
    LogCapture log("tarvenel_store::backup");
    HttpClient raw(server.port());
    const std::string name = "tarvenel-S1-20250115-220000-manual.dump";
    std::string head =
        fmt::format("PUT {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nTransfer-Encoding: chunked\r\n\r\n",
                    path("/" + name + "/upload"), token);
    // The header is split over two chunks, PG and then DMP, and the pause lets the first arrive
    // alone. A check that looked at the first piece only would refuse a good file.
    ASSERT_TRUE(raw.send_raw(head + "2\r\nPG\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string rest(1'048'576 - 5, 'y');
    // Chunk sizes are written in hexadecimal: the last piece has 1,048,571 bytes, which is ffffb.
    // Together 2 + 3 + 1,048,571 make the 1,048,576 bytes of the log line, which counts content
    // and not the chunk framing.
    ASSERT_TRUE(raw.send_raw(fmt::format("3\r\nDMP\r\n{:x}\r\n{}\r\n0\r\n\r\n", rest.size(), rest)));
    const auto answer = raw.read_response();
    ASSERT_EQ(answer.status, 201) << answer.body;
    EXPECT_TRUE(log.contains(fmt::format("INFO backup uploaded: {} (1048576 bytes)", name)));
    EXPECT_EQ(read_file(folder.path() / name).substr(0, 5), "PGDMP");
}

// Uploads whose senders stop hold neither a database connection (the pool has 8) nor one of the
// threads database work runs on (16): the shop goes on answering.
TEST_F(BackupHttp, StalledUploadsLeaveTheShopAnswering) {
    shop.add_item({.sku = "TEA-1"});
    std::vector<std::unique_ptr<HttpClient>> stalled;
    // Sixteen stalled senders are twice the connections and as many as the threads, so holding
    // either one per upload would leave nothing for the requests below.
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<HttpClient>(server.port()));
        // The number goes into the seconds, so upload 7 is named for 220007. Each name has to be
        // new because an existing one is refused at once.
        const std::string name = fmt::format("tarvenel-S1-20250115-2200{:02}-manual.dump", i);
        // Five of the promised 1,000,000 bytes are sent: enough for the header check to pass, and
        // then the upload waits.
        ASSERT_TRUE(stalled.back()->send_raw(fmt::format(
            "PUT {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Length: 1000000\r\n\r\nPGDMP",
            path("/" + name + "/upload"), token)));
    }
    // Each upload is under way: it has looked its store up and waits for the rest of its body.
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(500)));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(api.get("/v1/setup").status, 200);
    auto bill = sales::bill_of({sales::line("TEA-1")});
    bill.store_code = "S1";
    // Recording a bill needs the database, so its success shows that both a connection and a
    // thread were free.
    const Answer recorded = api.post("/v1/bills", nlohmann::json::parse(json::write(bill).dump()), token);
    EXPECT_EQ(recorded.status, 200) << recorded.body;
    // The pool gives up after 5 s: an answer well before that waited for no upload (on a crowded
    // machine the answer's own work stretches, the pool's limit does not).
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(std::chrono::seconds(4)));
    stalled.clear();
}

}  // namespace
}  // namespace tarvenel::test
