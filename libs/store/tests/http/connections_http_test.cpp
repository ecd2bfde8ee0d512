// The frame against the pool: a request's connection goes back whatever the request ends in,
// and the health check does not wait for the blocking threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/health.hpp"
#include "core/error.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http_client.hpp"
#include "identity/session_check.hpp"
#include "pg_fixture.hpp"
#include "tarvenel/store/runtime.hpp"
#include "waits.hpp"

namespace tarvenel::store {
namespace {

using http::Body;
using http::Context;
using http::Group;
using http::Method;
using http::Reply;
using test::HttpClient;

Reply statement_then_api_error(Context& ctx) {
    ctx.db().query("SELECT 1");
    throw ApiError::bad_request("refused after a statement");
}

Reply failed_transaction(Context& ctx) {
    auto tx = ctx.db().begin();
    tx.query("SELECT 1");
    tx.query("SELECT 1 / 0");
    tx.commit();
    return Reply::empty();
}

Reply statement_then_fault(Context& ctx) {
    ctx.db().query("SELECT 1");
    throw std::runtime_error("something odd");
}

// Reads its body, then runs a statement and refuses: the first run ends at the body reader before
// anything touches the database, so the transport reads the body with no thread and no connection
// held, and the refusal gives the connection back.
Reply statement_then_body(Context& ctx) {
    if (ctx.body().empty()) return Reply::empty();
    ctx.db().query("SELECT 1");
    throw ApiError::bad_request("refused after its body");
}

Reply statement_ok(Context& ctx) {
    return Reply::json(nlohmann::ordered_json{{"n", ctx.db().query_one("SELECT 41 + 1").get<int32_t>(0)}});
}

Reply who(Context& ctx) { return Reply::json(nlohmann::ordered_json{{"name", ctx.session().display_name}}); }

// clang-format off
const http::Route ROUTES[] = {
    {Method::GET,  "/c/api",   Group::public_, "statement_then_api_error", &statement_then_api_error, Body::none},
    {Method::GET,  "/c/tx",    Group::public_, "failed_transaction",       &failed_transaction,       Body::none},
    {Method::GET,  "/c/fault", Group::public_, "statement_then_fault",     &statement_then_fault,     Body::none},
    {Method::PUT,  "/c/body",  Group::public_, "statement_then_body",      &statement_then_body,      Body::raw},
    {Method::GET,  "/c/ok",    Group::public_, "statement_ok",             &statement_ok,             Body::none},
    {Method::GET,  "/c/who",   Group::session, "who",                      &who,                      Body::none},
};
// clang-format on

struct FailingRequest {
    const char* method;
    const char* target;
    test::HeaderList headers;
    const char* body;
    int status;
};

// Two connections and a short acquire time: a request that kept its connection would make the
// third one after it time out (500) instead of answering its own status.
TEST(RequestConnections, AThousandFailingRequestsLeakNoConnection) {
    auto pool = test::TestCluster::get().fresh_database(
        {.max_connections = 2, .acquire_timeout = std::chrono::milliseconds(500)});
    const auto state = test::app_state(pool);
    test::TestHttpServer server(http::build_router(state, ROUTES, &identity::require_session));

    const std::vector<FailingRequest> cases = {
        {"GET", "/c/api", {}, "", 400},
        {"GET", "/c/tx", {}, "", 500},
        {"GET", "/c/fault", {}, "", 500},
        {"PUT", "/c/body", {}, "x", 400},
        {"GET", "/c/who", {{"Authorization", "Bearer no-such-session"}}, "", 401},
    };
    HttpClient client(server.port());
    for (int i = 0; i < 1000; ++i) {
        const auto& c = cases[static_cast<std::size_t>(i) % cases.size()];
        const auto r = client.request(c.method, c.target, c.headers, c.body);
        ASSERT_EQ(r.status, c.status) << c.method << " " << c.target << " (request " << i << "): " << r.body;
    }
    // Nothing kept: both connections can be had at once, and the frame still answers.
    EXPECT_LE(pool.size(), 2u);
    {
        auto a = pool.begin();
        auto b = pool.begin();
        b.commit();
        a.commit();
    }
    const auto ok = client.get("/c/ok");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"n":42})");
}

struct Gate {
    std::atomic<int> entered{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};
Gate* gate = nullptr;

Reply wait_for_release(Context&) {
    ++gate->entered;
    gate->released.wait();
    return Reply::empty();
}

// clang-format off
const http::Route BUSY_ROUTES[] = {
    {Method::GET, "/v1/health", Group::public_, "health",           &api::health,      Body::none, http::Runs::io},
    {Method::GET, "/c/wait",    Group::public_, "wait_for_release", &wait_for_release, Body::none},
};
// clang-format on

TEST(RequestConnections, HealthAnswersWhileEveryBlockingThreadIsBusy) {
    constexpr std::size_t THREADS = 2;
    Gate busy;
    gate = &busy;
    auto pool = test::TestCluster::get().fresh_database();
    const auto state = test::app_state(pool);
    Runtime runtime(Runtime::Options{.io_threads = 1, .blocking_threads = THREADS});
    auto listener = http::bind_listener(runtime, "127.0.0.1", 0);
    const uint16_t port = http::local_port(*listener);
    auto serving = http::serve_store(runtime, std::move(listener),
                                     http::build_router(state, BUSY_ROUTES, &identity::require_session));

    std::vector<std::unique_ptr<HttpClient>> waiting;
    for (std::size_t i = 0; i < THREADS + 1; ++i) {
        waiting.push_back(std::make_unique<HttpClient>(port));
        ASSERT_TRUE(waiting.back()->send_raw("GET /c/wait HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    tarvenel::test::eventually([&] { return busy.entered >= static_cast<int>(THREADS); }, std::chrono::milliseconds(5000));
    ASSERT_EQ(busy.entered, static_cast<int>(THREADS));

    HttpClient health(port);
    ASSERT_TRUE(health.send_raw("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n"));
    const bool answered = health.readable(test::scaled(std::chrono::seconds(5)));
    busy.release.set_value();
    ASSERT_TRUE(answered) << "the health check waited for the blocking threads";
    const auto r = health.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"service":"tarvenel-store","status":"ok"})");
    for (auto& w : waiting) EXPECT_EQ(w->read_response().status, 204);
    serving->stop(std::chrono::seconds(5));
    runtime.stop();
    gate = nullptr;
}

// clang-format off
const http::Route CHECK_ROUTES[] = {
    {Method::GET, "/c/check", Group::public_, "wait_for_release", &wait_for_release, Body::none, http::Runs::password_check},
    {Method::GET, "/c/ok",    Group::public_, "statement_ok",     &statement_ok,     Body::none},
};
// clang-format on

// Password checks run on their own few threads: while they are all taken, the others wait in line
// for a bounded time and then are answered 503, and the blocking pool serves everything else.
TEST(RequestConnections, PasswordChecksWaitInALineOfTheirOwnForABoundedTime) {
    Gate busy;
    gate = &busy;
    auto pool = test::TestCluster::get().fresh_database();
    const auto state = test::app_state(pool);
    Runtime runtime(Runtime::Options{.io_threads = 1, .blocking_threads = 2, .password_check_threads = 1});
    auto listener = http::bind_listener(runtime, "127.0.0.1", 0);
    const uint16_t port = http::local_port(*listener);
    auto serving = http::serve_store(runtime, std::move(listener),
                                     http::build_router(state, CHECK_ROUTES, &identity::require_session),
                                     {.password_check_wait = std::chrono::milliseconds(300)});

    HttpClient first(port);
    ASSERT_TRUE(first.send_raw("GET /c/check HTTP/1.1\r\nHost: x\r\n\r\n"));
    tarvenel::test::eventually([&] { return busy.entered >= 1; }, std::chrono::milliseconds(5000));
    ASSERT_EQ(busy.entered, 1);

    // Beside it, the blocking pool's work answers at once, and a second check is sent away at the
    // end of its wait, with the first still holding the line's only thread.
    HttpClient other(port);
    EXPECT_EQ(other.get("/c/ok").status, 200);
    HttpClient second(port);
    const auto crowded = second.get("/c/check");
    EXPECT_EQ(busy.entered, 1);
    EXPECT_EQ(crowded.status, 503);
    EXPECT_EQ(nlohmann::json::parse(crowded.body),
              (nlohmann::json{{"error", "unavailable"}, {"message", "too many sign-ins at once \u2014 try again"}}));

    busy.release.set_value();
    EXPECT_EQ(first.read_response().status, 204);
    // The line is free again; the refused check never ran.
    EXPECT_EQ(second.get("/c/check").status, 204);
    EXPECT_EQ(busy.entered, 2);
    serving->stop(std::chrono::seconds(5));
    runtime.stop();
    gate = nullptr;
}

TEST(RequestConnections, OnlyAPublicRouteWithoutABodyRunsOnTheIoThread) {
    const http::Route guarded[] = {
        {Method::GET, "/x", Group::session, "who", &who, Body::none, http::Runs::io},
    };
    const http::Route with_body[] = {
        {Method::PUT, "/x", Group::public_, "statement_then_body", &statement_then_body, Body::raw, http::Runs::io},
    };
    EXPECT_THROW(http::RouteIndex{guarded}, std::logic_error);
    EXPECT_THROW(http::RouteIndex{with_body}, std::logic_error);
}

// Request bodies take memory as their bytes arrive, never as their declared length, and all of them
// together stay within a bound: a body that finds no room waits a little, then is refused.
TEST(RequestConnections, BodiesTakeRoomAsTheyArriveWithinOneBound) {
    constexpr std::size_t BOUND = 64 * 1024;
    auto pool = test::TestCluster::get().fresh_database();
    const auto state = test::app_state(pool);
    Runtime runtime(Runtime::Options{.io_threads = 1, .blocking_threads = 4});
    auto listener = http::bind_listener(runtime, "127.0.0.1", 0);
    const uint16_t port = http::local_port(*listener);
    auto serving =
        http::serve_store(runtime, std::move(listener), http::build_router(state, ROUTES, &identity::require_session),
                          {.body_memory = BOUND});
    const auto head = [](std::size_t length) {
        return "PUT /c/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    const auto put = [&](std::size_t length) {
        HttpClient client(port);
        return client.request("PUT", "/c/body", {}, std::string(length, 'x'));
    };

    // Fifty senders that declare 2 MB and stop after a byte hold fifty bytes, not 100 MB.
    std::vector<std::unique_ptr<HttpClient>> stalled;
    for (int i = 0; i < 50; ++i) {
        stalled.push_back(std::make_unique<HttpClient>(port));
        ASSERT_TRUE(stalled.back()->send_raw(head(2'000'000) + "x"));
    }
    std::this_thread::sleep_for(test::scaled(std::chrono::milliseconds(200)));
    EXPECT_EQ(put(40 * 1024).status, 400);  // read whole, then refused by its handler

    // Past the bound: the second body finds no room while the first is part sent, and is refused.
    HttpClient first(port);
    ASSERT_TRUE(first.send_raw(head(50 * 1024) + std::string(40 * 1024, 'x')));
    std::this_thread::sleep_for(test::scaled(std::chrono::milliseconds(200)));
    const auto crowded = put(30 * 1024);
    EXPECT_EQ(crowded.status, 503);
    EXPECT_EQ(crowded.body, "The server is holding too many request bodies at once; try again in a moment");
    // Its room given back, the first body ends within the bound.
    ASSERT_TRUE(first.send_raw(std::string(10 * 1024, 'x')));
    EXPECT_EQ(first.read_response().status, 400);

    stalled.clear();
    serving->stop(std::chrono::seconds(5));
    runtime.stop();
}

}  // namespace
}  // namespace tarvenel::store
