#include "tarvenel/store/start.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "api/routes.hpp"
#include "backup/backup_task.hpp"
#include "backup/drive.hpp"
#include "db/migrate.hpp"
#include "http/server.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/discovery/announce.hpp"
#include "tarvenel/money/unicode.hpp"

namespace tarvenel::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SHOP_TARGET = "tarvenel_till_lib::shop";
constexpr std::chrono::seconds SERVER_COMMAND_TIMEOUT{300};
constexpr std::chrono::seconds BACKUP_TICK{60};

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

StartResult start_store(const fs::path& data_folder_arg, const StartOptions& options) {
    auto log = log::logger(SHOP_TARGET);
    Runtime& runtime = options.runtime ? *options.runtime : Runtime::shared();
    DatabaseSlot& slot = options.database ? *options.database : DATABASE;
    std::error_code ec;
    // The server programs run from "/" when we are root, so every path they get is absolute.
    fs::path data_folder = fs::absolute(data_folder_arg, ec);
    if (ec) data_folder = data_folder_arg;

    // 1. The password of the cluster.
    auto password = database_password(data_folder / ".pgpass");

    // A second copy over the same folder would take the first copy's live server for a stale one
    // and stop it: refuse to start beside it instead.
    std::optional<DataFolderLock> lock;
    try {
        fs::create_directories(data_folder);
        lock = DataFolderLock::try_acquire(data_folder);
    } catch (const std::exception& e) {
        return failed(fmt::format("The database could not be unpacked: {}", e.what()));
    }
    warn_if_open_to_writing(data_folder);
    if (!lock) {
        return failed(
            fmt::format("Port {} is already in use, so the shop could not start. Another copy of Tarvenel "
                        "is probably already running on this machine. ({})",
                        options.port, "the data folder is in use by another running copy"));
    }

    // 2. Settings, and a server left over from an earlier run.
    pg::Settings settings;
    settings.installation_dir = data_folder / "postgresql";
    settings.data_dir = data_folder / "database";
    settings.password_file = data_folder / ".pgpass";
    settings.password = password;
    settings.port = 0;
    settings.timeout = SERVER_COMMAND_TIMEOUT;
    settings.temporary = false;
    pg::stop_stale_database(settings.installation_dir, settings.data_dir);
    auto server = std::make_unique<pg::EmbeddedPostgres>(settings);

    // 3-6. Until the handle is stored, a failure drops it, which stops a server it started.
    try {
        server->setup();
    } catch (const std::exception& e) {
        return failed(fmt::format("The database could not be unpacked: {}", e.what()));
    }
    try {
        server->start();
    } catch (const std::exception& e) {
        return failed(fmt::format("The database would not start: {}", e.what()));
    }
    bool exists = false;
    try {
        exists = server->database_exists(DATABASE_NAME);
    } catch (const std::exception& e) {
        return failed(fmt::format("The database could not be inspected: {}", e.what()));
    }
    if (!exists) {
        try {
            server->create_database(DATABASE_NAME);
        } catch (const std::exception& e) {
            return failed(fmt::format("The database could not be created: {}", e.what()));
        }
    }

    // 7. From here on the server runs until the exit handler stops it.
    const std::string database_url = server->url(DATABASE_NAME);
    {
        RunningDatabase running{std::move(*lock), std::move(server)};
        // A slot filled before keeps its server; this one is dropped, and with it its server.
        slot.set(std::move(running));
    }

    // 8. The pool.
    std::optional<db::Pool> pool;
    try {
        pool = db::Pool::open(database_url, {.max_connections = 8, .acquire_timeout = std::chrono::seconds(5)});
    } catch (const std::exception& e) {
        return failed(fmt::format("The database started but would not accept a connection: {}", e.what()));
    }

    // 9. The schema.
    try {
        auto applied = migrate(*pool);
        if (applied.empty()) {
            log->info("schema up to date");
        } else {
            log->info("applied migrations: {}", join(applied));
        }
    } catch (const std::exception& e) {
        pool->close();
        return failed(fmt::format("The database schema could not be brought up to date: {}", e.what()));
    }

    // 10. The listener, on every IPv4 interface. Every connection takes a descriptor.
    http::raise_descriptor_limit();
    http::ListenerPtr listener;
    try {
        listener = http::bind_listener(runtime, "0.0.0.0", options.port);
    } catch (const std::exception& e) {
        pool->close();
        auto* sys = dynamic_cast<const std::system_error*>(&e);
        std::string cause = sys ? sys->code().message() : e.what();
        return failed(
            fmt::format("Port {} is already in use, so the shop could not start. Another copy of Tarvenel "
                        "is probably already running on this machine. ({})",
                        options.port, cause));
    }
    const uint16_t port = http::local_port(*listener);

    // 11-13. Settings and the shared state. The dump and restore tools must reach the database
    // that the pool opens, so its address replaces DATABASE_URL; the backups live in the data
    // folder whatever TARVENEL_BACKUP_DIR says.
    auto config = StoreConfig::from_env();
    config.backup_dir = data_folder / "backups";
    config.database_url = database_url;
    AppState state{*pool, std::make_shared<const StoreConfig>(std::move(config)),
                   std::make_shared<backup::DriveSignInSlot>(), drive_oauth_from_env(), port};

    // 14. The nightly backup task.
    runtime.spawn_every(BACKUP_TICK, [state] { backup::nightly_backup_tick(state); });

    // 15-16. The router, served from a task of its own.
    auto router = api::build_api_router(state);
    slot.set_serving(http::serve_store(runtime, std::move(listener), std::move(router)));

    // 17-19.
    discovery::announce_shop();
    log->info("shop running on port {}", port);
    return {fmt::format("http://127.0.0.1:{}", port), {}};
}

}  // namespace tarvenel::store
