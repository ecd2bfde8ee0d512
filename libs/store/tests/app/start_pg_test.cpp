// The store start over real data folders: each test runs the program's own embedded server.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "../sales/bill_builders.hpp"
#include "db/migrate.hpp"
#include "http_client.hpp"
#include "pg_fixture.hpp"
#include "tarvenel/base/process.hpp"
#include "tarvenel/store/start.hpp"
#include "tarvenel/till/shop.hpp"
#include "test_path.hpp"
#include "waits.hpp"

extern char** environ;

namespace tarvenel::store {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;
using till::RunEvent;
using till::setup_shop;
using till::stop_database_on_exit;

constexpr std::string_view SHOP = "tarvenel_till_lib::shop";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

uint16_t port_of(const std::string& url) {
    auto colon = url.rfind(':');
    return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

std::string port_in_use(uint16_t port, std::string_view cause) {
    return fmt::format(
        "Port {} is already in use, so the shop could not start. Another copy of Tarvenel is probably already running "
        "on this machine. ({})",
        port, cause);
}

// The cluster's identity: the same value means no new initdb ran.
std::string system_identifier(const std::string& url) {
    auto pool = db::Pool::open(url, {.max_connections = 1});
    return pool.query_one("SELECT system_identifier::text FROM pg_control_system()").get<std::string>(0);
}

bool accepts_connections(const DatabaseSlot& slot) {
    auto url = slot.database_url(DATABASE_NAME);
    if (!url) return false;
    try {
        auto pool = db::Pool::open(*url, {.max_connections = 1});
        return pool.query_one("SELECT 1").get<int32_t>(0) == 1;
    } catch (const db::DbError&) {
        return false;
    }
}

// One start of the store over its own folder, with a slot of its own, stopped when dropped.
struct Store {
    DatabaseSlot slot;
    StartResult result;

    Store(const fs::path& folder, uint16_t port = 0) {
        StartOptions options;
        options.port = port;
        options.database = &slot;
        options.announce = false;
        result = start_store(folder, options);
    }
    ~Store() { stop_database(slot); }
};

// The demo shop installed, and a token of its first account (its owner); empty when either failed.
std::string demo_owner_token(test::HttpClient& client) {
    const auto demo = client.request("POST", "/v1/setup/demo");
    EXPECT_EQ(demo.status, 200) << demo.body;
    if (demo.status != 200) return {};
    const auto owner = nlohmann::json::parse(demo.body)["demo_accounts"][0];
    const auto signed_in = client.request("POST", "/v1/auth/sign-in", {{"Content-Type", "application/json"}},
                                          nlohmann::json{{"store_code", "QBN"},
                                                         {"till_code", "01"},
                                                         {"identifier", owner["username"]},
                                                         {"password", owner["secret"]}}
                                              .dump());
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    if (signed_in.status != 200) return {};
    return nlohmann::json::parse(signed_in.body)["token"].get<std::string>();
}

class StartStore : public ::testing::Test {
  protected:
    TempDir dir;
    const fs::path& data = dir.path();
    LogCapture shop_log{SHOP};
};

TEST_F(StartStore, FreshFolderStartsMigratesAndAnswersThenComesBackOnTheSameCluster) {
    std::string identity;
    {
        Store first(data);
        ASSERT_TRUE(first.result.ok()) << first.result.error;
        auto port = port_of(*first.result.url);
        EXPECT_EQ(*first.result.url, fmt::format("http://127.0.0.1:{}", port));
        EXPECT_TRUE(shop_log.contains(fmt::format("INFO shop running on port {}", port)));
        std::string all;
        for (const auto& m : db::migrations()) all += (all.empty() ? "" : ", ") + std::string(m.name);
        EXPECT_TRUE(shop_log.contains("INFO applied migrations: " + all));
        auto health = test::HttpClient(port).get("/v1/health");
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(health.body, R"({"service":"tarvenel-store","status":"ok"})");

        auto url = *first.slot.database_url(DATABASE_NAME);
        auto pool = db::Pool::open(url);
        EXPECT_EQ(pool.query_one("SELECT count(*) FROM schema_migration").get<int64_t>(0),
                  static_cast<int64_t>(db::migrations().size()));
        identity = system_identifier(url);
        // The new cluster was put on the disk before the shop opened: it flushes its writes again.
        EXPECT_EQ(pool.query_one("SHOW fsync").text(0), "on");
        EXPECT_EQ(pool.query_one("SHOW checkpoint_timeout").text(0), "5min");
        EXPECT_FALSE(fs::exists(data / "database" / "unsettled.conf"));

        struct stat st {};
        ASSERT_EQ(::stat((data / ".pgpass").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(read_file(data / ".pgpass").size(), 32u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "postgresql" / pg::PG_MAJOR / "bin" / "pg_ctl")));
        EXPECT_TRUE(fs::is_symlink(data / "postgresql" / pg::PG_MAJOR / "bin" / "postgres"));
    }
    EXPECT_TRUE(shop_log.contains("INFO stopping the database"));
    EXPECT_FALSE(fs::exists(data / "database" / "postmaster.pid"));

    shop_log.clear();
    Store second(data);
    ASSERT_TRUE(second.result.ok()) << second.result.error;
    EXPECT_EQ(shop_log.lines(),
              (std::vector<std::string>{"INFO schema up to date",
                                        fmt::format("INFO shop running on port {}", port_of(*second.result.url))}));
    EXPECT_EQ(system_identifier(*second.slot.database_url(DATABASE_NAME)), identity);
}

// A first start that ended before its new cluster was on the disk leaves the cluster marked; the
// next start does not trust it and makes it anew.
TEST_F(StartStore, AClusterNeverPutOnTheDiskIsMadeAnew) {
    std::string identity;
    {
        Store first(data);
        ASSERT_TRUE(first.result.ok()) << first.result.error;
        auto pool = db::Pool::open(*first.slot.database_url(DATABASE_NAME));
        pool.query("CREATE TABLE left_behind (id int)");
        identity = system_identifier(*first.slot.database_url(DATABASE_NAME));
    }
    std::ofstream(data / "database" / "unsettled.conf") << "fsync = off\n";
    shop_log.clear();
    Store next(data);
    ASSERT_TRUE(next.result.ok()) << next.result.error;
    EXPECT_TRUE(shop_log.contains(
        "WARN the database made by an earlier start never reached the disk \u2014 making it anew"));
    const auto url = *next.slot.database_url(DATABASE_NAME);
    EXPECT_NE(system_identifier(url), identity);
    auto pool = db::Pool::open(url);
    EXPECT_EQ(pool.query_one("SELECT to_regclass('left_behind') IS NULL").text(0), "t");
    EXPECT_EQ(pool.query_one("SHOW fsync").text(0), "on");
    EXPECT_FALSE(fs::exists(data / "database" / "unsettled.conf"));
}

TEST_F(StartStore, BlankPasswordFileCountsAsMissing) {
    std::ofstream(data / ".pgpass") << " \t\n  ";
    Store store(data);
    ASSERT_TRUE(store.result.ok()) << store.result.error;
    auto password = read_file(data / ".pgpass");
    EXPECT_EQ(password.size(), 32u);
    EXPECT_TRUE(accepts_connections(store.slot));
}

// A taken port ends the start before anything of a database is laid out, and the till says so
// once; a malformed shop.json keeps the standalone role but is named, in the log and in the
// outcome the start screen shows.
TEST_F(StartStore, TakenPortGivesThePortMessageBeforeAnyDatabase) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    uint16_t taken = ntohs(addr.sin_port);
    std::ofstream(data / "shop.json") << R"({"mode":"remote"})";

    DatabaseSlot slot;
    StartOptions options;
    options.port = taken;
    options.database = &slot;
    options.announce = false;
    LogCapture till_log("tarvenel_till_lib");
    auto connection = setup_shop(data, options);
    ::close(fd);

    auto message = port_in_use(taken, "Address already in use");
    EXPECT_EQ(connection.error, message);
    EXPECT_EQ(connection.url, fmt::format("http://127.0.0.1:{}", taken));
    EXPECT_TRUE(connection.standalone);
    EXPECT_EQ(shop_log.lines(), std::vector<std::string>{"ERROR could not start the shop: " + message});
    const std::string warning = (data / "shop.json").string() +
                                " was not read (its remote role has no single \"url\" text), so this till runs its own "
                                "shop";
    EXPECT_EQ(connection.warning, warning);
    EXPECT_EQ(till_log.lines(), std::vector<std::string>{"WARN " + warning});
    EXPECT_FALSE(slot.was_set());
    EXPECT_FALSE(fs::exists(data / "database"));
    EXPECT_FALSE(fs::exists(data / "postgresql"));
}

// Whatever port the second copy asks for, port 0 included, it is told that the folder is in use.
TEST_F(StartStore, SecondLiveCopyOverTheSameFolderIsRefusedAndLeavesTheFirstRunning) {
    Store first(data);
    ASSERT_TRUE(first.result.ok()) << first.result.error;
    shop_log.clear();

    for (uint16_t port : {STORE_PORT, uint16_t{0}}) {
        Store second(data, port);
        EXPECT_FALSE(second.result.ok());
        EXPECT_EQ(second.result.error,
                  fmt::format("The data folder {} is in use by another running copy of Tarvenel, so the shop could "
                              "not start.",
                              fs::absolute(data).string()));
        EXPECT_FALSE(second.slot.was_set());
    }
    EXPECT_EQ(shop_log.lines(), std::vector<std::string>{});
    EXPECT_TRUE(accepts_connections(first.slot));
}

// The headless store server over a data folder, its output read until it runs.
struct StoreProcess {
    pid_t pid = 0;
    int out = -1;
    std::string output;
    bool running = false;

    explicit StoreProcess(const fs::path& data) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        std::string program = test::test_path(TARVENEL_STORE_SERVER).string();
        std::string data_arg = data.string();
        // Off the machine's network: the copy would announce the shop there.
        std::vector<char*> argv = {
            program.data(),         const_cast<char*>("--data-dir"),    data_arg.data(), const_cast<char*>("--port"),
            const_cast<char*>("0"), const_cast<char*>("--no-announce"), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        out = pipe_fds[0];
        for (int waited = 0; pid != 0 && !running && waited < 300;) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 1000) == 0) {
                ++waited;
                continue;
            }
            char buf[4096];
            auto n = ::read(out, buf, sizeof buf);
            if (n <= 0) break;
            output.append(buf, static_cast<std::size_t>(n));
            running = output.find("shop running on port") != std::string::npos;
        }
    }
    ~StoreProcess() {
        if (pid != 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    uint16_t port() const {
        auto at = output.find("shop running on port ");
        return static_cast<uint16_t>(std::stoi(output.substr(at + std::string_view("shop running on port ").size())));
    }
    // Its exit status, once it has ended by itself within `wait` (scaled to the machine); none if
    // it has not.
    std::optional<int> wait_exit(std::chrono::seconds wait) {
        const auto until = std::chrono::steady_clock::now() + test::scaled(wait);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
};

// A second headless server on a running one's folder, on any port: it says once that the folder is
// in use, and ends.
TEST_F(StartStore, ASecondServerOnTheFolderSaysSoOnce) {
    StoreProcess first(data);
    ASSERT_TRUE(first.running) << first.output;
    const auto second = process::run("/bin/sh",
                                     {"-c", "exec \"$0\" \"$@\" 2>&1", test::test_path(TARVENEL_STORE_SERVER).string(),
                                      "--data-dir", data.string(), "--port", "0", "--no-announce"},
                                     std::chrono::seconds(60));
    EXPECT_EQ(second.exit_code, 1) << second.output;
    const std::string message = "is in use by another running copy of Tarvenel, so the shop could not start.";
    const auto at = second.output.find(message);
    EXPECT_NE(at, std::string::npos) << second.output;
    EXPECT_EQ(second.output.find(message, at + 1), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Port 0"), std::string::npos) << second.output;
}

// A copy of the program that died without its exit handler leaves its server running.
TEST_F(StartStore, ServerOfAKilledCopyIsStoppedOnTheNextStart) {
    {
        StoreProcess killed(data);
        ASSERT_TRUE(killed.running) << killed.output;
    }
    ASSERT_TRUE(fs::exists(data / "database" / "postmaster.pid"));

    Store next(data);
    ASSERT_TRUE(next.result.ok()) << next.result.error;
    auto lines = shop_log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARN a database from a previous run is holding the data directory \u2014 stopping it");
    EXPECT_EQ(lines[1], "INFO the previous database stopped");
    EXPECT_TRUE(accepts_connections(next.slot));
}

// A stop under load: what was taken is answered, nothing after the stop began answers 500, and
// the process ends by itself with its database stopped.
TEST_F(StartStore, AStopUnderLoadAnswersNo500) {
    StoreProcess store(data);
    ASSERT_TRUE(store.running) << store.output;
    const uint16_t port = store.port();
    std::atomic<bool> stop_sent = false;
    std::atomic<int> answered = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> load;
    for (int t = 0; t < 4; ++t) {
        load.emplace_back([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < until) {
                try {
                    test::HttpClient client(port);
                    for (int i = 0; i < 50; ++i) {
                        const int status = client.get("/v1/setup").status;
                        ++answered;
                        if (status >= 500) ++failures;
                    }
                } catch (const std::system_error&) {
                    // Refused: the listener is closed.
                    if (stop_sent) return;
                } catch (const std::exception&) {
                    // A connection closed under a request sent as the stop began.
                }
            }
        });
    }
    while (answered < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop_sent = true;
    ASSERT_EQ(::kill(store.pid, SIGTERM), 0);
    const auto exit_status = store.wait_exit(std::chrono::seconds(60));
    for (auto& t : load) t.join();
    EXPECT_EQ(exit_status, 0) << store.output;
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(fs::exists(data / "database" / "postmaster.pid"));
}

// A database that died under the running server comes back by itself: health keeps its fixed
// answer throughout, the loss is logged once (not twice per request), the start's database step
// runs again on the same port, and within seconds bills are recorded again.
TEST_F(StartStore, ALostDatabaseComesBackByItself) {
    Store store(data);
    ASSERT_TRUE(store.result.ok()) << store.result.error;
    const uint16_t port = port_of(*store.result.url);
    test::HttpClient client(port);
    const std::string token = demo_owner_token(client);
    ASSERT_FALSE(token.empty());
    const test::HeaderList auth = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    const auto post_bill = [&] {
        auto bill = test::sales::bill_of({test::sales::line("HUI2L")});
        bill.store_code = "QBN";
        return test::HttpClient(port).request("POST", "/v1/bills", auth, json::write(bill).dump()).status;
    };
    ASSERT_EQ(post_bill(), 200);

    std::ifstream pid_file(data / "database" / "postmaster.pid");
    pid_t postmaster = 0;
    ASSERT_TRUE(pid_file >> postmaster);
    // The fourth line is the database's port. The stores of earlier cases in this process keep
    // their backup ticks, which log the loss of their own databases: only this one's lines count.
    std::string line_of_pid_file;
    for (int i = 0; i < 4; ++i) std::getline(pid_file, line_of_pid_file);
    const std::string own_port = fmt::format("port {} ", line_of_pid_file);
    LogCapture errors("tarvenel_store::error");
    shop_log.clear();
    ASSERT_EQ(::kill(postmaster, SIGKILL), 0);
    while (::kill(postmaster, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    bool recorded = false;
    const auto until = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(15));
    while (!recorded && std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(test::HttpClient(port).get("/v1/health").status, 200);
        recorded = post_bill() == 200;
        if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(recorded) << "no bill was recorded within 15 s of the database's death";
    EXPECT_TRUE(shop_log.contains("WARN the database stopped; starting it again"));
    // The pool may take a bill on the new server a moment before the restart logs that it runs.
    const auto logged = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(5));
    while (!shop_log.contains("INFO the database is running again") && std::chrono::steady_clock::now() < logged)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(shop_log.contains("INFO the database is running again"));
    std::size_t lost = 0;
    for (const auto& line : errors.lines()) {
        if (line.find(own_port) != std::string::npos && line.starts_with("ERROR the database cannot be reached: "))
            ++lost;
    }
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(nlohmann::json::parse(client.request("GET", "/v1/setup").body)["store_code"], "QBN");
}

TEST_F(StartStore, ADataFolderThatEveryoneMayWriteIsWarnedAbout) {
    fs::permissions(data, fs::perms(0777));
    Store store(data);
    ASSERT_TRUE(store.result.ok()) << store.result.error;
    EXPECT_TRUE(shop_log.contains("WARN the data folder " + data.string() +
                                  " can be written by every account on this machine; only the account that runs the "
                                  "shop should be able to change it"));
}

// A restore cut short between the emptying of the database and the load (the process killed)
// leaves its marker, naming the safety copy, over a database without a shop: the next start puts
// the safety copy back, and the shop is there again as it was.
TEST_F(StartStore, ARestoreCutShortIsPutBackAtTheNextStart) {
    LogCapture backup_log("tarvenel_store::backup");
    std::string safety;
    {
        Store store(data);
        ASSERT_TRUE(store.result.ok()) << store.result.error;
        test::HttpClient client(port_of(*store.result.url));
        const std::string token = demo_owner_token(client);
        ASSERT_FALSE(token.empty());
        const auto copy = client.request("POST", "/v1/stores/QBN/backups", {{"Authorization", "Bearer " + token}});
        ASSERT_EQ(copy.status, 201) << copy.body;
        safety = nlohmann::json::parse(copy.body)["name"];
        // What the restore leaves once it has emptied the database.
        std::ofstream(data / "backups" / "restore-pending") << safety << "\n";
        db::Pool::open(*store.slot.database_url(DATABASE_NAME), {.max_connections = 1})
            .batch("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
    }
    Store again(data);
    ASSERT_TRUE(again.result.ok()) << again.result.error;
    const auto setup = test::HttpClient(port_of(*again.result.url)).get("/v1/setup");
    EXPECT_EQ(nlohmann::json::parse(setup.body)["state"], "ready") << setup.body;
    EXPECT_EQ(nlohmann::json::parse(setup.body)["store_code"], "QBN") << setup.body;
    EXPECT_FALSE(fs::exists(data / "backups" / "restore-pending"));
    EXPECT_TRUE(
        backup_log.contains("WARN a restore did not finish and the database holds no shop: putting the "
                            "safety copy " +
                            safety + " back"));
    EXPECT_TRUE(
        backup_log.contains("WARN the safety copy " + safety + " is back: the shop is as it was before the restore"));
}

// A trusted origin that is no page of this machine stops the start with a text naming it.
TEST_F(StartStore, ATrustedOriginOffThisMachineStopsTheStart) {
    ::setenv("TARVENEL_TRUSTED_ORIGINS", "http://127.0.0.1:5173, https://shop.example", 1);
    Store store(data);
    ::unsetenv("TARVENEL_TRUSTED_ORIGINS");
    EXPECT_FALSE(store.result.ok());
    EXPECT_EQ(store.result.error,
              "TARVENEL_TRUSTED_ORIGINS: https://shop.example cannot be trusted; only pages on this machine can, "
              "written http://127.x.x.x:port or http://localhost:port");
}

// After a power cut the PID of a stale lock file may belong to another server of the same
// account: it is not stopped, only the stale file goes.
// The headless server's command line: its help on standard output, a refusal on standard error
// that names what was wrong. Nothing starts in either case.
TEST(StoreServerCommandLine, HelpOnStandardOutputAndRefusalsThatSayWhy) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> out;  // found on standard output
        std::string err;               // standard error starts with it
    } cases[] = {
        {{"--help"}, 0, {"--no-announce", "(default: 8787)", "TARVENEL_DATA_DIR", "TARVENEL_LOG", "Ctrl-C"}, ""},
        {{"--nope"}, 2, {}, "tarvenel-store: unknown option '--nope'\n"},
        {{"--no-announce", "--port"}, 2, {}, "tarvenel-store: the option --port is missing its value\n"},
        {{"--port", "70000"}, 2, {}, "tarvenel-store: the port must be a number from 0 to 65535\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const std::string program = test::test_path(TARVENEL_STORE_SERVER).string();
        std::vector<std::string> stdout_only = {"-c", "exec \"$0\" \"$@\" 2>/dev/null", program};
        std::vector<std::string> stderr_only = {"-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null", program};
        stdout_only.insert(stdout_only.end(), c.args.begin(), c.args.end());
        stderr_only.insert(stderr_only.end(), c.args.begin(), c.args.end());
        const auto out = process::run("/bin/sh", stdout_only, std::chrono::seconds(30));
        const auto err = process::run("/bin/sh", stderr_only, std::chrono::seconds(30));
        EXPECT_EQ(out.exit_code, c.exit_code) << out.output;
        for (const auto& text : c.out)
            EXPECT_NE(out.output.find(text), std::string::npos) << text << "\n" << out.output;
        if (c.exit_code != 0) {
            EXPECT_EQ(out.output, "");
        } else {
            EXPECT_EQ(err.output, "");
        }
        EXPECT_TRUE(err.output.starts_with(c.err)) << err.output;
    }
}

TEST(StopStaleDatabase, APidOfALiveProcessOfAnotherFolderIsLeftAlone) {
    auto& cluster = test::TestCluster::get();
    TempDir dir;
    TempDir elsewhere;
    for (const auto* d : {&dir, &elsewhere}) fs::permissions(d->path(), fs::perms(0755));
    auto install = dir.path() / "postgresql";
    auto database = dir.path() / "database";
    fs::create_directories(database);
    fs::create_directories(install / "15" / "bin");
    fs::copy_file(cluster.server().bin_dir() / "pg_ctl", install / "15" / "bin" / "pg_ctl");

    // As root pg_ctl runs as the postgres user, so the bystander does too: pg_ctl could signal it.
    std::optional<std::pair<uid_t, gid_t>> as;
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        ASSERT_NE(pw, nullptr);
        as.emplace(pw->pw_uid, pw->pw_gid);
    }
    const std::string cwd = elsewhere.path().string();
    const pid_t bystander = ::fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        if (as && (::setgid(as->second) != 0 || ::setuid(as->first) != 0)) ::_exit(126);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream(database / "postmaster.pid") << bystander << "\n" << database.string() << "\n";

    LogCapture log(SHOP);
    pg::stop_stale_database(install, database);
    int status = 0;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the bystander was stopped";
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format("WARN the process {} named in the stale "
                                                                "postmaster.pid belongs to another process; "
                                                                "removing the file",
                                                                bystander)});
    EXPECT_FALSE(fs::exists(database / "postmaster.pid"));
}

constexpr const char* UNREADABLE_REMOVED =
    "WARN postmaster.pid cannot be read and no database server of this data directory is running; removing the file";

// A lock file that cannot be read is stale when no server of the folder runs: the next start goes
// on over it. While the folder's server runs, it is stopped first.
TEST_F(StartStore, AnUnreadableLockFileIsStaleUnlessTheFoldersServerRuns) {
    const fs::path lock = data / "database" / "postmaster.pid";
    {
        // The folder's server alone, laid out as the store lays it out: a running store would see
        // its database go and start it again while the stop is checked.
        { ASSERT_TRUE(Store(data).result.ok()); }
        pg::Settings settings = pg::Settings::defaults();
        settings.installation_dir = data / "postgresql";
        settings.data_dir = data / "database";
        settings.password_file = data / ".pgpass";
        std::ifstream(settings.password_file) >> settings.password;
        pg::EmbeddedPostgres server(settings);
        server.setup();
        server.start();
        std::ifstream in(lock);
        pid_t postmaster = 0;
        ASSERT_TRUE(in >> postmaster);
        std::ofstream(lock, std::ios::trunc).flush();
        shop_log.clear();
        pg::stop_stale_database(settings.installation_dir, settings.data_dir);
        EXPECT_EQ(shop_log.lines(),
                  (std::vector<std::string>{
                      fmt::format("WARN postmaster.pid cannot be read, and the database server {} of this data "
                                  "directory is running \u2014 stopping it",
                                  postmaster),
                      UNREADABLE_REMOVED}));
        EXPECT_NE(::kill(postmaster, 0), 0);
    }
    std::ofstream(lock) << "";  // as a power cut leaves it, with no server alive
    shop_log.clear();
    Store next(data);
    ASSERT_TRUE(next.result.ok()) << next.result.error;
    EXPECT_TRUE(shop_log.contains(UNREADABLE_REMOVED));
    EXPECT_TRUE(accepts_connections(next.slot));
}

// stop_stale_database over folders arranged by hand; the real pg_ctl is the test cluster's.
TEST(StopStaleDatabase, LooksForPgCtlOnlyWhenALockFileIsThereAndNeverFails) {
    auto& cluster = test::TestCluster::get();
    auto real_bin = cluster.server().bin_dir();
    struct Case {
        const char* name;
        const char* pid_file;  // the lock file's contents; none without one
        void (*arrange)(const fs::path& install, const fs::path& real_bin);
        std::vector<std::string> lines;
    } cases[] = {
        {"no lock file", nullptr, [](const fs::path&, const fs::path&) {}, {}},
        {"no installation folder",
         "999999\n",
         [](const fs::path&, const fs::path&) {},
         {"WARN a database may be holding the data directory, and pg_ctl was not found"}},
        {"a folder where pg_ctl should be",
         "999999\n",
         [](const fs::path& install, const fs::path&) { fs::create_directories(install / "15" / "bin" / "pg_ctl"); },
         {"WARN a database may be holding the data directory, and pg_ctl was not found"}},
        {"a symbolic link where pg_ctl should be",
         "999999\n",
         [](const fs::path& install, const fs::path& bin) {
             fs::create_directories(install / "15" / "bin");
             fs::create_symlink(bin / "pg_ctl", install / "15" / "bin" / "pg_ctl");
         },
         {"WARN a database may be holding the data directory, and pg_ctl was not found"}},
        {"a lock file without a live server",
         "999999\n",
         [](const fs::path& install, const fs::path& bin) {
             fs::create_directories(install / "15" / "bin");
             fs::copy_file(bin / "pg_ctl", install / "15" / "bin" / "pg_ctl");
         },
         {"WARN a database from a previous run is holding the data directory \u2014 stopping it",
          "INFO no live database was holding the directory"}},
        // Left by a power cut: pg_ctl would refuse to start over it, and needs no pg_ctl to go.
        {"an empty lock file", "", [](const fs::path&, const fs::path&) {}, {UNREADABLE_REMOVED}},
        {"a lock file cut short in its first line",
         "\n",
         [](const fs::path&, const fs::path&) {},
         {UNREADABLE_REMOVED}},
        {"a lock file of other bytes",
         "\x7f"
         "ELF",
         [](const fs::path&, const fs::path&) {},
         {UNREADABLE_REMOVED}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // As root pg_ctl runs as the postgres user, who must reach the folder.
        fs::permissions(dir.path(), fs::perms(0755));
        auto install = dir.path() / "postgresql";
        auto database = dir.path() / "database";
        fs::create_directories(database);
        if (c.pid_file) std::ofstream(database / "postmaster.pid") << c.pid_file;
        c.arrange(install, real_bin);
        LogCapture log(SHOP);
        pg::stop_stale_database(install, database);
        EXPECT_EQ(log.lines(), c.lines) << c.name;
        if (c.lines.size() == 1 && c.lines[0] == UNREADABLE_REMOVED) {
            EXPECT_FALSE(fs::exists(database / "postmaster.pid")) << c.name;
        }
    }
}

TEST(StopDatabase, AnEmptySlotOrAnEventBeforeExitDoesNothing) {
    LogCapture log(SHOP);
    DatabaseSlot never_set;
    stop_database(never_set);
    stop_database_on_exit(RunEvent::ready);
    stop_database_on_exit(RunEvent::exit_requested);
    stop_database_on_exit(RunEvent::exit);  // DATABASE was never set in this process
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(StopDatabase, TheSecondStopFindsTheSlotEmpty) {
    TempDir dir;
    LogCapture log(SHOP);
    Store store(dir.path());
    ASSERT_TRUE(store.result.ok()) << store.result.error;
    log.clear();
    stop_database(store.slot);
    stop_database(store.slot);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO stopping the database"});
    EXPECT_FALSE(store.slot.database_url(DATABASE_NAME));
}

// The exit handler must not return while the server is still stopping, even when it finds the
// slot already being emptied by another caller.
TEST(StopDatabase, ASecondStopDuringTheFirstWaitsUntilTheServerIsDown) {
    TempDir dir;
    LogCapture log(SHOP);
    Store store(dir.path());
    ASSERT_TRUE(store.result.ok()) << store.result.error;
    std::thread first([&] { stop_database(store.slot); });
    while (!log.contains("INFO stopping the database")) std::this_thread::yield();
    stop_database(store.slot);
    EXPECT_FALSE(fs::exists(dir.path() / "database" / "postmaster.pid"));
    first.join();
}

}  // namespace
}  // namespace tarvenel::store
