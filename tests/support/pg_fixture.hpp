#pragma once
// Shared fixtures of the integration tests: one throwaway PostgreSQL cluster per test binary,
// started through the program's own embedded-server layer; a template database migrated once; a
// fresh database per suite cloned from it; the real HTTP server on an ephemeral loopback port
// (spoken to with ApiClient of api_client.hpp, or HttpClient of http_client.hpp for the
// transport's own tests); and a capture of log lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state.hpp"
#include "db/db.hpp"
#include "http/server.hpp"
#include "tarvenel/store/embedded_pg.hpp"

namespace tarvenel::test {

// A folder under the system's temporary folder, removed with everything in it when dropped, or
// soon after the test binary ends without dropping it (crash, kill), a server in it stopped first.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The cluster of this test binary: started on first use, stopped and deleted when the binary
// ends. Fast and not durable (no fsync).
class TestCluster {
  public:
    static TestCluster& get();

    store::pg::EmbeddedPostgres& server() { return *server_; }
    // Carries a connect limit stretched with the machine's load, so that a pool's first
    // connection on a crowded machine is not refused at the product's quiet-machine limit.
    std::string url(std::string_view database) const;
    // The name of the database migrated once with the whole catalogue.
    static constexpr std::string_view TEMPLATE = "tarvenel_template";

    // A new database with a unique name: a copy of the migrated template, or empty.
    std::string create_database(bool migrated = true);
    // A new database with a unique name, a copy of `source` (which nobody may be connected to).
    std::string copy_database(std::string_view source);
    // A pool on a new migrated database.
    store::db::Pool fresh_database(store::db::PoolOptions options = {});

    ~TestCluster();

  private:
    TestCluster();
    TempDir folder_;
    std::unique_ptr<store::pg::EmbeddedPostgres> server_;
    int next_database_ = 0;
};

// One fresh migrated database per test suite, shared by the suite's tests.
class PgSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static store::db::Pool& pool();

  private:
    static std::optional<store::db::Pool> pool_;
};

// Waits until a backend of `pool`'s database waits for a lock, running a statement that starts with
// `statement` when one is given; false if none does within 20 seconds.
bool someone_waits_for_a_lock(store::db::Pool pool, std::string_view statement = {});

// The state that handlers get, on `pool`, with settings for tests.
store::AppState app_state(store::db::Pool pool);

// The real HTTP server (router and listener) on an ephemeral loopback port of the shared runtime,
// serving until stopped or dropped; stopping closes the listener, so the port is free again.
class TestHttpServer {
  public:
    // The API's router on `state`.
    explicit TestHttpServer(const store::AppState& state);
    explicit TestHttpServer(std::shared_ptr<const store::http::Router> router, store::http::ServeOptions options = {});
    ~TestHttpServer() { stop(); }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t port() const { return port_; }
    // Closes the listener and the connections that wait for a request; a request in flight gets its
    // answer first. A second stop does nothing.
    void stop();

  private:
    uint16_t port_ = 0;
    std::shared_ptr<store::Serving> serving_;
};

// Collects the messages logged under one target while it lives ("LEVEL message" per line, level
// in upper case). Attach it before the code under test starts threads that log there.
class LogCapture {
  public:
    explicit LogCapture(std::string_view target);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    void clear();

    struct Sink;

  private:
    std::string target_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace tarvenel::test
