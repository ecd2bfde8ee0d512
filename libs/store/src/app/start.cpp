#include "tarvenel/store/start.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "api/routes.hpp"
#include "backup/backup.hpp"
#include "backup/backup_task.hpp"
#include "backup/drive.hpp"
#include "db/migrate.hpp"
#include "http/server.hpp"
#include "tarvenel/base/fd.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SHOP_TARGET = "tarvenel_till_lib::shop";
constexpr std::chrono::seconds SERVER_COMMAND_TIMEOUT{300};
constexpr std::chrono::seconds BACKUP_TICK{60};
constexpr std::chrono::seconds RESTART_PAUSE{3};

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// The password kept from the run that initialised the cluster; a fresh one when there is none.
std::string database_password(const fs::path& file) {
    if (auto text = read_text(file); text && unicode::is_valid_utf8(*text)) {
        auto password = unicode::trim(*text);
        if (!password.empty()) return password;
    }
    return pg::random_password();
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// Whoever can write into the data folder can replace the server programs that run from it or
// the database itself; the start goes on, but the operator should know.
void warn_if_open_to_writing(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !(st.st_mode & S_IWOTH)) return;
    log::logger(SHOP_TARGET)
        ->warn(
            "the data folder {} can be written by every account on this machine; only the account that runs the "
            "shop should be able to change it",
            folder.string());
}

StartResult failed(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace

// ---- Data folder lock ------------------------------------------------------------------------------

std::optional<DataFolderLock> DataFolderLock::try_acquire(const fs::path& data_folder) {
    auto path = data_folder / std::string(FILE_NAME);
    // Close-on-exec: a server program started by us must not inherit the lock and keep it after
    // we are gone.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "could not open " + path.string());
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throw std::system_error(err, std::generic_category(), "could not lock " + path.string());
    }
    return DataFolderLock(fd);
}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

// ---- The database slot -----------------------------------------------------------------------------

constinit DatabaseSlot DATABASE;

bool DatabaseSlot::set(RunningDatabase&& db) {
    std::lock_guard lock(mutex_);
    if (was_set_) return false;
    was_set_ = true;
    db_.emplace(std::move(db));
    return true;
}

bool DatabaseSlot::was_set() const {
    std::lock_guard lock(mutex_);
    return was_set_;
}

std::optional<RunningDatabase> DatabaseSlot::take() {
    std::lock_guard lock(mutex_);
    auto db = std::move(db_);
    db_.reset();
    return db;
}

std::optional<std::string> DatabaseSlot::database_url(std::string_view name) const {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    return db_->server->url(name);
}

void DatabaseSlot::set_serving(std::shared_ptr<Serving> serving) {
    std::lock_guard lock(mutex_);
    serving_ = std::move(serving);
}

DatabaseSlot::~DatabaseSlot() {
    if (!ref_) return;
    std::lock_guard lock(ref_->mutex);
    ref_->slot = nullptr;
}

std::shared_ptr<DatabaseSlotRef> DatabaseSlot::ref() {
    std::lock_guard lock(mutex_);
    if (!ref_) {
        ref_ = std::make_shared<DatabaseSlotRef>();
        ref_->slot = this;
    }
    return ref_;
}

bool DatabaseSlot::restart_database() {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    db_->server->restart();
    return true;
}

void DatabaseSlot::settle_database() {
    std::lock_guard lock(mutex_);
    if (db_) db_->server->settle();
}

void stop_database(DatabaseSlot& slot) {
    // The slot stays locked until the server is down: a second caller waits for this stop
    // instead of finding the slot empty and letting the process end under a stopping server.
    std::lock_guard guard(slot.mutex_);
    // Requests taken before the stop still get their answers from a running database.
    if (auto serving = std::move(slot.serving_)) serving->stop(SERVING_GRACE);
    if (!slot.was_set_ || !slot.db_) return;
    std::optional<RunningDatabase> db = std::move(slot.db_);
    slot.db_.reset();
    auto log = log::logger(SHOP_TARGET);
    log->info("stopping the database");
    try {
        db->server->stop();
    } catch (const std::exception& e) {
        log->error("the database did not stop cleanly: {}", e.what());
    }
    // Dropping the handle retries the stop of a server that is still running.
}

// ---- The start ---------------------------------------------------------------------------------------

namespace {

// A step that failed, with the sentence for the staff; start_store turns it into its result.
struct StartFailure {
    std::string message;
};

template <class F>
auto step(std::string_view what, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        throw StartFailure{fmt::format("{}: {}", what, e.what())};
    }
}

std::string port_in_use(uint16_t port, std::string_view cause) {
    return fmt::format(
        "Port {} is already in use, so the shop could not start. Another copy of Tarvenel is probably already "
        "running on this machine. ({})",
        port, cause);
}

// A second copy over the same folder would take the first copy's live server for a stale one and
// stop it: the start refuses to run beside it instead. That is the folder's fault whatever port
// was asked for (port 0 is never taken).
DataFolderLock claim_data_folder(const fs::path& data_folder) {
    auto lock = step("The database could not be unpacked", [&] {
        fs::create_directories(data_folder);
        return DataFolderLock::try_acquire(data_folder);
    });
    warn_if_open_to_writing(data_folder);
    if (!lock) {
        throw StartFailure{fmt::format(
            "The data folder {} is in use by another running copy of Tarvenel, so the shop could not start.",
            data_folder.string())};
    }
    return std::move(*lock);
}

// A port that another program holds ends the start before the database is laid out and started: a
// first start would leave a whole cluster behind for nothing. The listener itself is bound later,
// once the runtime it serves on is there; a port taken in between still fails there.
void refuse_taken_port(uint16_t port) {
    if (port == 0) return;
    Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.fd < 0) return;  // the listener's own bind reports what is wrong
    const int on = 1;
    ::setsockopt(probe.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(probe.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw StartFailure{port_in_use(port, std::error_code(errno, std::system_category()).message())};
    }
}

// Brings the database back when it dies under the running store (its postmaster killed, say):
// the start's database step again, on the same port, at most once every few seconds however many
// requests run into the loss, and each attempt logged once.
class DatabaseRevival : public std::enable_shared_from_this<DatabaseRevival> {
  public:
    DatabaseRevival(DatabaseSlot& slot, Runtime& runtime) : slot_(slot.ref()), runtime_(runtime) {}

    void database_lost() {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex_);
            if (busy_ || (tried_ && now - *tried_ < RESTART_PAUSE)) return;
            busy_ = true;
            tried_ = now;
        }
        runtime_.spawn_blocking([self = shared_from_this()] { self->restart(); });
    }

  private:
    void restart() {
        {
            // The slot may be gone (a test's) or stopped (the process ends): then there is nothing to
            // bring back, and nothing is said.
            std::lock_guard hold(slot_->mutex);
            if (slot_->slot && slot_->slot->database_url("postgres")) {
                auto log = log::logger(SHOP_TARGET);
                log->warn("the database stopped; starting it again");
                try {
                    if (slot_->slot->restart_database()) log->info("the database is running again");
                } catch (const std::exception& e) {
                    log->error("the database could not be started again: {}", e.what());
                }
            }
        }
        std::lock_guard lock(mutex_);
        busy_ = false;
    }

    std::shared_ptr<DatabaseSlotRef> slot_;
    Runtime& runtime_;
    std::mutex mutex_;
    bool busy_ = false;
    std::optional<std::chrono::steady_clock::time_point> tried_;
};

// The shared runtime makes its threads (a few dozen: tens of milliseconds on a busy machine) on a
// thread of its own while the start lays out and starts the database, which is mostly waiting. A
// runtime that the caller gives is there already.
class ComingRuntime {
  public:
    explicit ComingRuntime(Runtime* given) {
        if (given) {
            std::promise<Runtime*> ready;
            ready.set_value(given);
            made_ = ready.get_future();
        } else {
            made_ = std::async(std::launch::async, [] { return &Runtime::shared(); });
        }
    }
    Runtime& get() {
        if (!runtime_) runtime_ = made_.get();
        return *runtime_;
    }

  private:
    std::future<Runtime*> made_;
    Runtime* runtime_ = nullptr;
};

db::Pool open_store_pool(const std::string& database_url, DatabaseSlot& slot, Runtime& runtime) {
    auto revival = std::make_shared<DatabaseRevival>(slot, runtime);
    return db::Pool::open(database_url, {.max_connections = 8,
                                         .acquire_timeout = std::chrono::seconds(5),
                                         .on_lost = [revival] { revival->database_lost(); }});
}

db::Pool open_pool(const std::string& database_url, DatabaseSlot& slot, Runtime& runtime) {
    return step("The database started but would not accept a connection",
                [&] { return open_store_pool(database_url, slot, runtime); });
}

struct StartedDatabase {
    std::unique_ptr<pg::EmbeddedPostgres> server;
    // The store's pool when it was opened to learn that the database exists.
    std::optional<db::Pool> pool;
};

// Settings, a server left over from an earlier run stopped, the server laid out, started, and its
// database made. Until the handle is stored, a failure drops it, which stops a server it started.
StartedDatabase start_database(const fs::path& data_folder, std::string password, DatabaseSlot& slot,
                               ComingRuntime& runtime) {
    pg::Settings settings;
    settings.installation_dir = data_folder / "postgresql";
    settings.data_dir = data_folder / "database";
    settings.password_file = data_folder / ".pgpass";
    settings.password = std::move(password);
    settings.port = 0;
    settings.timeout = SERVER_COMMAND_TIMEOUT;
    settings.temporary = false;
    // The database and the schema of a new cluster flush nothing file by file; the cluster goes to
    // the disk once, when its schema is there.
    settings.settle_later = true;
    pg::stop_stale_database(settings.installation_dir, settings.data_dir);
    StartedDatabase started{std::make_unique<pg::EmbeddedPostgres>(settings), std::nullopt};
    auto& server = *started.server;

    step("The database could not be unpacked", [&] { server.setup(); });
    step("The database would not start", [&] { server.start(); });
    // Each connection is a server process to start and a password exchange. A pool that reaches the
    // database shows that it exists with the one the store needs anyway; the server's catalogue is
    // asked, over a connection of its own, only when it cannot (the first start of a folder whose
    // earlier start ended before the database was made), and not at all on a cluster made just now.
    if (!server.made_cluster()) {
        try {
            started.pool = open_store_pool(server.url(DATABASE_NAME), slot, runtime.get());
        } catch (const db::DbError&) {
        }
    }
    if (started.pool) return started;
    const bool exists = !server.made_cluster() && step("The database could not be inspected",
                                                       [&] { return server.database_exists(DATABASE_NAME); });
    // The store's database is made on a cluster that has done nothing else yet (made just now, or
    // by a start that ended before this step): copying its template's files is the quicker.
    if (!exists) {
        step("The database could not be created",
             [&] { server.create_database(DATABASE_NAME, std::nullopt, pg::CopyStrategy::file_copy); });
    }
    return started;
}

void bring_schema_up_to_date(db::Pool& pool) {
    auto log = log::logger(SHOP_TARGET);
    try {
        auto applied = db::migrate(pool);
        if (applied.empty()) {
            log->info("schema up to date");
        } else {
            log->info("applied migrations: {}", join(applied));
        }
    } catch (const std::exception& e) {
        pool.close();
        throw StartFailure{fmt::format("The database schema could not be brought up to date: {}", e.what())};
    }
}

// The listener, on every IPv4 interface. Every connection takes a descriptor.
http::ListenerPtr bind_store_listener(Runtime& runtime, uint16_t port, db::Pool& pool) {
    http::raise_descriptor_limit();
    try {
        return http::bind_listener(runtime, "0.0.0.0", port);
    } catch (const std::exception& e) {
        pool.close();
        auto* sys = dynamic_cast<const std::system_error*>(&e);
        throw StartFailure{port_in_use(port, sys ? sys->code().message() : e.what())};
    }
}

// The dump and restore tools must reach the database that the pool opens, so its address replaces
// DATABASE_URL; the backups live in the data folder whatever TARVENEL_BACKUP_DIR says.
AppState build_state(db::Pool pool, const fs::path& data_folder, const std::string& database_url, uint16_t port) {
    StoreConfig config;
    try {
        config = StoreConfig::from_env();
    } catch (const ConfigError& e) {
        pool.close();
        throw StartFailure{e.what()};
    }
    config.backup_dir = data_folder / "backups";
    config.seal_key_file = data_folder / "fiscal-seal.key";
    config.database_url = database_url;
    return AppState{std::move(pool), std::make_shared<const StoreConfig>(std::move(config)),
                    std::make_shared<backup::DriveSignInSlot>(), drive_oauth_from_env(), port};
}

}  // namespace

StartResult start_store(const fs::path& data_folder_arg, const StartOptions& options) {
    ComingRuntime coming_runtime(options.runtime);
    DatabaseSlot& slot = options.database ? *options.database : DATABASE;
    std::error_code ec;
    // The server programs run from "/" when we are root, so every path they get is absolute.
    fs::path data_folder = fs::absolute(data_folder_arg, ec);
    if (ec) data_folder = data_folder_arg;

    try {
        auto password = database_password(data_folder / ".pgpass");
        DataFolderLock lock = claim_data_folder(data_folder);
        refuse_taken_port(options.port);
        auto database = start_database(data_folder, std::move(password), slot, coming_runtime);

        // From here on the server runs until the exit handler stops it. A slot filled before keeps
        // its server; this one is dropped, and with it its server.
        const std::string database_url = database.server->url(DATABASE_NAME);
        slot.set(RunningDatabase{std::move(lock), std::move(database.server)});

        Runtime& runtime = coming_runtime.get();
        db::Pool pool = database.pool ? std::move(*database.pool) : open_pool(database_url, slot, runtime);
        bring_schema_up_to_date(pool);
        try {
            slot.settle_database();
        } catch (const std::exception& e) {
            pool.close();
            throw StartFailure{fmt::format("The new database could not be written to the disk: {}", e.what())};
        }
        http::ListenerPtr listener = bind_store_listener(runtime, options.port, pool);
        const uint16_t port = http::local_port(*listener);
        AppState state = build_state(pool, data_folder, database_url, port);

        backup::check_restore_marker(*state.config, state.pool);
        // The first tick at once: a start within the backup hour takes tonight's backup now.
        runtime.spawn_blocking([state] { backup::nightly_backup_tick(state); });
        runtime.spawn_every(BACKUP_TICK, [state] { backup::nightly_backup_tick(state); });
        slot.set_serving(http::serve_store(runtime, std::move(listener), api::build_api_router(state)));
        if (options.serving) options.serving(port);
        log::logger(SHOP_TARGET)->info("shop running on port {}", port);
        return {fmt::format("http://127.0.0.1:{}", port), {}};
    } catch (const StartFailure& failure) {
        return failed(failure.message);
    }
}

}  // namespace tarvenel::store
