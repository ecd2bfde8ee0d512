#pragma once
// The PostgreSQL server that the program runs for itself: the machine's PostgreSQL server
// programs laid into an installation folder, a cluster in a data folder of ours, started on a
// free loopback port and stopped again. When the process runs as root the server programs run as
// the unprivileged `postgres` system user, since initdb, pg_ctl and postgres refuse root.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvenel::store::pg {

// The one place that names the server's major version: the programs are taken from this
// version's folder and laid into `<installation>/<PG_MAJOR>/bin`.
inline constexpr std::string_view PG_MAJOR = "15";

// A failed step of the embedded server; the text says what went wrong, in the words of the
// PostgreSQL program or of the operating system.
class EmbeddedPgError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::filesystem::path installation_dir;  // receives `<PG_MAJOR>/bin`
    std::filesystem::path data_dir;          // the cluster
    std::filesystem::path password_file;     // written when a new cluster is initialised
    std::string password;                    // of the database user `postgres`
    uint16_t port = 0;                       // 0: a free loopback port chosen at each start
    std::chrono::seconds timeout{300};       // for each server program that is run
    bool temporary = false;                  // dropping the handle deletes the folders and the file
    // False only for throwaway clusters (tests): no fsync, no synchronous commit.
    bool durable = true;
    // A durable cluster that the set-up makes takes its first steps (its database, the schema)
    // without flushing each file it writes, until settle() puts it all on the disk at once.
    // Until then the cluster is marked, and a set-up that finds the mark (the start that made it
    // ended before it was settled) makes it anew.
    bool settle_later = false;

    // Everything empty but the timeout, with a fresh random password.
    static Settings defaults();
};

// How CREATE DATABASE copies its template. The server's default writes every page of it to the
// write-ahead log, to be written again at the next checkpoint; a file copy checkpoints before and
// after instead, which costs little on a cluster that has done nothing else yet.
enum class CopyStrategy { wal_log, file_copy };

// A fresh random password: 32 letters and digits from the operating system's random source.
std::string random_password();

class EmbeddedPostgres {
  public:
    explicit EmbeddedPostgres(Settings settings);
    // Stops a server that this handle started; deletes the folders of a temporary one.
    ~EmbeddedPostgres();
    EmbeddedPostgres(const EmbeddedPostgres&) = delete;
    EmbeddedPostgres& operator=(const EmbeddedPostgres&) = delete;

    // Lays the server programs into the installation folder and initialises the data folder when
    // it holds no cluster yet (then writes the password file).
    void setup();
    // True when the set-up made the cluster, which then held none but initdb's own databases.
    bool made_cluster() const { return made_cluster_; }
    // Starts the server and waits until it accepts connections.
    void start();
    bool database_exists(std::string_view name);
    // CREATE DATABASE, optionally as a copy of `template_name`.
    void create_database(std::string_view name, std::optional<std::string_view> template_name = std::nullopt,
                         CopyStrategy strategy = CopyStrategy::wal_log);
    // Makes a cluster made with `settle_later` durable: the server flushes its writes again and all
    // written so far is put on the disk, then the mark goes. Nothing for any other cluster. Throws
    // EmbeddedPgError; a cluster that could not be put on the disk is stopped and taken away.
    void settle();
    // postgresql://postgres:<password>@127.0.0.1:<port>/<name>?sslmode=disable&gssencmode=disable
    std::string url(std::string_view name) const;
    void stop();
    // The server of this handle died (a killed postmaster): what is left of it is cleared away
    // (a stale lock file) and it starts again on the same port, so that addresses given out hold.
    void restart();

    bool running() const { return started_; }
    uint16_t port() const { return port_; }
    const Settings& settings() const { return settings_; }
    // The server programs' folder inside the installation folder.
    std::filesystem::path bin_dir() const;

  private:
    Settings settings_;
    uint16_t port_ = 0;
    bool started_ = false;
    bool made_cluster_ = false;
    bool unsettled_ = false;
};

// A server left running by an earlier run of the program (its postmaster.pid is in data_dir) is
// stopped with the first `<entry>/bin/pg_ctl` of install_dir. Never fails: the outcome is logged.
void stop_stale_database(const std::filesystem::path& install_dir, const std::filesystem::path& data_dir);

}  // namespace tarvenel::store::pg
