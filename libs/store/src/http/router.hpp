#pragma once
// The route table and its matching. A route is data: method, path pattern ("{name}" is a
// parameter of one segment), group, handler name and function, and what it reads as its body.
// Matching takes the path first, then the method; a literal segment beats a parameter; paths
// compare exactly as sent and are percent-decoded only after matching.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/permissions.hpp"
#include "core/session.hpp"
#include "core/state.hpp"
#include "http/context.hpp"

namespace tarvenel::store::http {

enum class Method : std::uint8_t { GET, POST, PUT, DELETE };
std::string_view method_name(Method m);

// In the order the groups are merged into the router.
enum class Group : std::uint8_t { public_, session, items, suppliers, ledger, reports, store, users };
std::string_view group_name(Group g);

// What a route reads as its body: nothing (a body sent anyway is discarded), JSON or raw bytes
// within BODY_LIMIT, or a raw stream without any limit.
enum class Body : std::uint8_t { none, json, raw, stream };

// Where a route's handler runs: on the blocking pool, or (a public route that reads no body and
// touches no database, such as the health check) right on the io thread that read the request,
// so that it answers even while every blocking thread is busy, or (a handler that checks a
// password) on the few password-check threads, in line behind the checks before it for a bounded
// time (ServeOptions::password_check_wait), so that a crowd of sign-ins leaves the blocking pool
// and most cores to the tills' work.
enum class Runs : std::uint8_t { blocking, io, password_check };

// How a route stands to the restore's gate: held (the gate waits for it, and it waits while a
// restore runs), free (answers whatever happens: the health check), or the gate's owner (the
// restore, which closes the gate itself).
enum class Gate : std::uint8_t { held, free, owner };

struct Route {
    Method method;
    std::string_view path;
    Group group;
    std::string_view handler_name;
    Handler handler;
    Body body;
    Runs runs = Runs::blocking;
    Gate gate = Gate::held;
};

struct RouteGroup {
    Group group;
    bool guarded;                         // the session check runs in front of its routes
    std::vector<Permission> permissions;  // any one of them admits; empty: a live session is enough
};

// The eight groups in merge order.
const std::vector<RouteGroup>& route_groups();
const RouteGroup& route_group(Group g);

class RouteIndex {
  public:
    // Throws std::logic_error for a route without a handler, a method and path registered twice,
    // or two parameters of different names in the same place.
    explicit RouteIndex(std::span<const Route> routes);
    ~RouteIndex();
    RouteIndex(RouteIndex&&) noexcept;
    RouteIndex& operator=(RouteIndex&&) noexcept;

    struct Match {
        enum class Kind { found, method_not_allowed, not_found };
        Kind kind = Kind::not_found;
        const Route* route = nullptr;
        // Parameter names and their raw (still percent-encoded) segments, views into the path.
        std::vector<std::pair<std::string_view, std::string_view>> params;
        // For method_not_allowed: the path's methods, "GET,HEAD,PUT" (a GET also lists HEAD).
        std::string allow;
    };

    // `path` without the query string. HEAD matches the GET route.
    Match match(std::string_view method, std::string_view path) const;

    // The routes as registered.
    const std::vector<Route>& routes() const { return routes_; }

  private:
    struct Node;
    std::vector<Route> routes_;
    std::unique_ptr<Node> root_;
};

// The session check in front of the guarded groups. The frame knows no accounts: whoever builds
// the router hands it the check.
using SessionCheck = Session (*)(db::Database& db, std::span<const Permission> required, const Headers& headers);

class Router {
  public:
    Router(AppState state, std::span<const Route> routes, SessionCheck check_session)
        : state_(std::move(state)), index_(routes), check_session_(check_session) {}
    const AppState& state() const { return state_; }
    const RouteIndex& index() const { return index_; }
    SessionCheck check_session() const { return check_session_; }

  private:
    AppState state_;
    RouteIndex index_;
    SessionCheck check_session_;
};

// A router over a route table: the API's, or a table of the caller's (tests).
std::shared_ptr<const Router> build_router(const AppState& state, std::span<const Route> routes,
                                           SessionCheck check_session);

}  // namespace tarvenel::store::http
