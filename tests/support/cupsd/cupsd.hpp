#pragma once
// A private print scheduler for tests: its own configuration, spool and socket in a temporary
// folder, and one raw queue, "tarvenel-raw", whose jobs are appended to a file. The machine's
// own scheduler is never touched.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvenel/base/fd.hpp"

namespace tarvenel::test {

class Cupsd {
  public:
    static constexpr const char* QUEUE = "tarvenel-raw";

    // Starts the scheduler and adds the queue. Without cupsd this gives nothing and `why` says
    // so; the test skips, except under CI=true, where the missing program is a failure.
    static std::unique_ptr<Cupsd> start(std::string& why);
    ~Cupsd();
    Cupsd(const Cupsd&) = delete;
    Cupsd& operator=(const Cupsd&) = delete;

    // The socket to name in CUPS_SERVER.
    std::filesystem::path socket() const { return dir_ / "cups.sock"; }
    // Everything the queue has printed so far, jobs one after the other.
    std::string printed() const;
    // Waits until the queue has printed at least `size` bytes, or `limit` has passed.
    std::string wait_for_printed(std::size_t size, std::chrono::milliseconds limit) const;
    // Another raw queue, printing into the same file; and the scheduler's default queue.
    void add_queue(const std::string& name) const;
    void set_default(const std::string& name) const;
    // Sends SIGTERM to the scheduler started here and waits for it.
    void stop();

  private:
    explicit Cupsd(std::filesystem::path dir) : dir_(std::move(dir)) {}
    void lpadmin(const std::vector<std::string>& args) const;
    std::filesystem::path dir_;
    int pid_ = -1;
};

// Sets CUPS_SERVER for the life of the object and puts back what was there before.
class CupsServerEnv {
  public:
    explicit CupsServerEnv(const std::string& server);
    ~CupsServerEnv();
    CupsServerEnv(const CupsServerEnv&) = delete;
    CupsServerEnv& operator=(const CupsServerEnv&) = delete;

  private:
    std::optional<std::string> previous_;
};

// A scheduler on loopback that takes connections into its listen queue and never says a word,
// for the deadlines of whatever talks to the print system.
class SilentScheduler {
  public:
    SilentScheduler();
    // Its address in the form CUPS_SERVER takes.
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    Fd socket_;
    std::uint16_t port_ = 0;
};

}  // namespace tarvenel::test
