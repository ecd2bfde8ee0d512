/*
 * Gives tests a real PostgreSQL server, databases of their own, an HTTP server and a view of the
 * log. The first use of TestCluster starts one server for the process in a temporary folder and
 * migrates a template database, which later databases are copied from. PgSuite keeps one such copy
 * open for a whole suite, and app_state() wraps a pool into the state that TestHttpServer builds
 * its router from. A watcher process cleans the folder up if the test binary dies early.
 */
#include "pg_fixture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "api/routes.hpp"
#include "waits.hpp"
#include "backup/drive.hpp"
#include "db/migrate.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/store/runtime.hpp"

extern char** environ;

namespace tarvenel::test {
namespace fs = std::filesystem;
using store::db::Pool;

// ---- TempDir -------------------------------------------------------------------------------------

namespace {

// A test binary that crashes or is killed skips the destructors that stop the servers in its
// temporary folders. A small watcher in a session of its own outlives it: once the binary is gone
// it stops a server still running in the folder (immediate shutdown) and deletes the folder. The script text is fixed;
// the pid and the folder reach it as arguments.
void watch_for_crash(const fs::path& folder) {
    // kill -0 sends no signal and only tells whether the process exists. The first line of
    // postmaster.pid is the server's pid; the script gives that server about 30 seconds to go
    // before it deletes the folder.
    static constexpr const char* script = R"(owner=$1; folder=$2
while kill -0 "$owner" 2>/dev/null; do sleep 1; done
if read -r pid < "$folder/database/postmaster.pid" 2>/dev/null; then
  kill -QUIT "$pid" 2>/dev/null
  n=0; while kill -0 "$pid" 2>/dev/null && [ $n -lt 30 ]; do sleep 1; n=$((n+1)); done
fi
rm -rf "$folder")";
    std::string owner = std::to_string(::getpid());
    std::string path = folder.string();
    // With -c, the argument after the script becomes $0, so the owner's pid is $1 and the folder
    // $2.
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"),
                               const_cast<char*>("-c"),
                               const_cast<char*>(script),
                               const_cast<char*>("tarvenel-test-watch"),
                               owner.data(),
                               path.data(),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The watcher outlives the test binary. If it kept the inherited output pipes open, a test
    // runner reading them would wait for the watcher as well.
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In a session of its own it is not reached by a Ctrl-C or a signal sent to the test's process
    // group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ) != 0) {
        throw std::runtime_error("could not start the watcher of a temporary folder");
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvenel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("could not make a temporary folder");
    // mkdtemp has replaced the X characters in place, so pattern now holds the real name.
    path_ = pattern;
    watch_for_crash(path_);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ---- TestCluster ---------------------------------------------------------------------------------

TestCluster& TestCluster::get() {
    // Built on the first call, so a run that needs no database starts no server.
    static TestCluster cluster;
    return cluster;
}

TestCluster::TestCluster() {
    auto settings = store::pg::Settings::defaults();
    settings.installation_dir = folder_.path() / "postgresql";
    settings.data_dir = folder_.path() / "database";
    settings.password_file = folder_.path() / ".pgpass";
    settings.temporary = true;
    settings.durable = false;
    server_ = std::make_unique<store::pg::EmbeddedPostgres>(settings);
    server_->setup();
    server_->start();
    server_->create_database(TEMPLATE);
    {
        // Migrating once here and copying afterwards spares each database its own migration. The
        // inner scope closes the pool first, because PostgreSQL refuses to copy a database that
        // has other sessions connected.
        auto pool = Pool::open(url(TEMPLATE), {.max_connections = 1});
        store::db::migrate(pool);
    }
}

// A destructor's body runs before the members are destroyed, so the server object goes while
// folder_ still exists.
TestCluster::~TestCluster() { server_.reset(); }

std::string TestCluster::url(std::string_view database) const {
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(scaled(std::chrono::seconds(10)));
    // The "&" relies on the server's url already having a query part. The limit grows with
    // scaled(), so that a slow machine gets longer to connect.
    return fmt::format("{}&connect_timeout={}", server_->url(database), limit.count());
}

std::string TestCluster::create_database(bool migrated) {
    auto name = fmt::format("test_{}", ++next_database_);
    if (migrated) {
        server_->create_database(name, TEMPLATE);
    } else {
        server_->create_database(name);
    }
    return name;
}

std::string TestCluster::copy_database(std::string_view source) {
    // Shares the counter with create_database(), so the names of both never collide. The source
    // must have no open connections, or PostgreSQL refuses the copy.
    auto name = fmt::format("test_{}", ++next_database_);
    server_->create_database(name, source);
    return name;
}

Pool TestCluster::fresh_database(store::db::PoolOptions options) {
    return Pool::open(url(create_database(true)), options);
}

// ---- PgSuite -------------------------------------------------------------------------------------

std::optional<Pool> PgSuite::pool_;

// The tests of a suite share this database and see each other's rows; another suite gets a new
// one.
void PgSuite::SetUpTestSuite() { pool_ = TestCluster::get().fresh_database(); }

void PgSuite::TearDownTestSuite() { pool_.reset(); }

Pool& PgSuite::pool() { return *pool_; }

// ---- HTTP ----------------------------------------------------------------------------------------

store::AppState app_state(Pool pool) {
    auto config = std::make_shared<store::StoreConfig>();
    // The process id keeps test binaries that run in parallel out of each other's files.
    config->backup_dir = fs::temp_directory_path() / fmt::format("tarvenel-test-backups-{}", ::getpid());
    // Read before pool is moved into the state below.
    config->database_url = pool.url();
    config->seal_key_file = fs::temp_directory_path() / fmt::format("tarvenel-test-seal-{}.key", ::getpid());
    return store::AppState{std::move(pool), std::move(config), std::make_shared<store::backup::DriveSignInSlot>(),
                           nullptr, store::STORE_PORT};
}

TestHttpServer::TestHttpServer(const store::AppState& state) : TestHttpServer(store::api::build_api_router(state)) {}

TestHttpServer::TestHttpServer(std::shared_ptr<const store::http::Router> router, store::http::ServeOptions options) {
    auto& runtime = store::Runtime::shared();
    auto listener = store::http::bind_listener(runtime, "127.0.0.1", 0);
    // Port 0 lets the system choose, and the number has to be read before the listener is moved
    // into serve_store().
    port_ = store::http::local_port(*listener);
    serving_ = store::http::serve_store(runtime, std::move(listener), std::move(router), options);
}

// ---- LogCapture ----------------------------------------------------------------------------------

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    // base_sink holds its own mutex around sink_it_, but lines() and clear() come from outside it,
    // so the vector has a lock of its own.
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string_view level;
        switch (msg.level) {
            case spdlog::level::err:
                level = "ERROR";
                break;
            case spdlog::level::warn:
                level = "WARN";
                break;
            case spdlog::level::info:
                level = "INFO";
                break;
            case spdlog::level::debug:
                level = "DEBUG";
                break;
            default:
                level = "TRACE";
                break;
        }
        std::lock_guard lock(lines_mutex);
        // Copied into a string, because the payload is only a view that lasts for this call. A
        // warning "disk full" is stored as "WARN disk full".
        lines.push_back(fmt::format("{} {}", level, std::string_view(msg.payload.data(), msg.payload.size())));
    }
    void flush_() override {}
};

LogCapture::LogCapture(std::string_view target) : target_(target), sink_(std::make_shared<Sink>()) {
    // The logger now shares ownership of the sink, so the destructor has to take it out again or
    // it would go on collecting.
    log::logger(target_)->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = log::logger(target_)->sinks();
    std::erase(sinks, sink_);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads log.
    return sink_->lines;
}

bool LogCapture::contains(std::string_view line) const {
    for (const auto& l : lines()) {
        // Compares whole lines, level included: "disk full" does not match "WARN disk full".
        if (l == line) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->lines_mutex);
    sink_->lines.clear();
}

void TestHttpServer::stop() {
    // Moved out first, so a second call finds serving_ empty and does nothing.
    if (auto serving = std::move(serving_)) serving->stop(scaled(std::chrono::seconds(5)));
}

bool someone_waits_for_a_lock(store::db::Pool pool, std::string_view statement) {
    const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
    while (std::chrono::steady_clock::now() < until) {
        // starts_with compares plainly, where LIKE would treat "%" and "_" in the statement as
        // wildcards. The polling query matches only sessions that wait for a lock, so it does not
        // count itself.
        if (pool.query_one("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                           "AND wait_event_type = 'Lock' AND starts_with(query, $1)",
                           {std::string(statement)})
                .get<std::int64_t>(0) > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Running out of time is an answer and not an exception, so the caller has to check it.
    return false;
}

}  // namespace tarvenel::test
