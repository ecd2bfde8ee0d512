#pragma once
// The start of the store server: the embedded database, the pool, the schema, the listener, the
// shared state and the tasks that serve it. The handle of the running database server is kept in
// one process-wide slot, from which the exit handler takes it to stop the server.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tarvenel/store/config.hpp"
#include "tarvenel/store/embedded_pg.hpp"
#include "tarvenel/store/runtime.hpp"

namespace tarvenel::store {

// The database that the store creates and connects to.
inline constexpr std::string_view DATABASE_NAME = "tarvenel";

// An exclusive lock on a file in the data folder, held while this process owns the folder's
// database: a second copy of the program over the same folder must not mistake the first copy's
// live server for one left over by a crash. The operating system drops it when the process ends.
class DataFolderLock {
  public:
    static constexpr std::string_view FILE_NAME = ".tarvenel.lock";

    // None when another live process holds it; throws std::system_error when the file cannot be
    // opened.
    static std::optional<DataFolderLock> try_acquire(const std::filesystem::path& data_folder);

    DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    ~DataFolderLock();

  private:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A running embedded server with the lock that keeps other copies off its folder.
struct RunningDatabase {
    // Declared first so that it is released last: the folder stays claimed until the server that
    // uses it has stopped.
    DataFolderLock lock;
    std::unique_ptr<pg::EmbeddedPostgres> server;
};

// Holds at most one running database, filled once.
// A hold on a slot for work that may outlive it (bringing a lost database back): it names the slot
// while the slot lives, and nothing once it is gone.
struct DatabaseSlotRef;

class DatabaseSlot {
  public:
    constexpr DatabaseSlot() = default;
    ~DatabaseSlot();
    DatabaseSlot(const DatabaseSlot&) = delete;
    DatabaseSlot& operator=(const DatabaseSlot&) = delete;

    // Stores `db` unless the slot was filled before; then answers false and leaves `db` alone.
    bool set(RunningDatabase&& db);
    bool was_set() const;
    // Empties the slot; none when it is empty.
    std::optional<RunningDatabase> take();
    // The connection address of database `name` on the server in the slot, if there is one.
    std::optional<std::string> database_url(std::string_view name) const;
    // The HTTP server that uses the database: stopped before it.
    void set_serving(std::shared_ptr<Serving> serving);
    // Starts the server in the slot again after it died; false when the slot is empty (the
    // process is stopping). Throws what the start throws.
    bool restart_database();
    // Puts a cluster made at this start on the disk (EmbeddedPostgres::settle). Throws what that
    // throws.
    void settle_database();
    std::shared_ptr<DatabaseSlotRef> ref();

  private:
    friend void stop_database(DatabaseSlot& slot);
    mutable std::mutex mutex_;
    bool was_set_ = false;
    std::optional<RunningDatabase> db_;
    std::shared_ptr<Serving> serving_;
    std::shared_ptr<DatabaseSlotRef> ref_;
};

struct DatabaseSlotRef {
    std::mutex mutex;  // held while the slot is used through the hold, and by the slot's end
    DatabaseSlot* slot = nullptr;
};

// The handle of the store's database server for the whole process.
extern DatabaseSlot DATABASE;

// Stops in order: the HTTP server stops taking requests and answers those in flight (within
// SERVING_GRACE), then the database server is taken out of `slot` and stopped, logging "stopping
// the database" and, when the stop fails, "the database did not stop cleanly: {}". Nothing
// happens to the database when the slot is empty.
void stop_database(DatabaseSlot& slot);
inline constexpr std::chrono::seconds SERVING_GRACE{10};

struct StartOptions {
    uint16_t port = STORE_PORT;        // 0: an ephemeral port (tests)
    Runtime* runtime = nullptr;        // null: Runtime::shared()
    DatabaseSlot* database = nullptr;  // null: DATABASE
    // false: the shop stays off the network (tests). The till's shop start reads it and installs
    // the announcement as `serving`; start_store itself never announces.
    bool announce = true;
    // Called with the port once the listener serves, before the start is logged as done.
    std::function<void(uint16_t port)> serving;
};

// The outcome of a start: the address of the store server for the local till, or the sentence
// that tells the staff what failed.
struct StartResult {
    std::optional<std::string> url;
    std::string error;
    bool ok() const { return url.has_value(); }
};

StartResult start_store(const std::filesystem::path& data_folder, const StartOptions& options = {});

}  // namespace tarvenel::store
