// The HTTP frame over real sockets: the API's router on one port, a router of test handlers on
// another (same frame, handlers that show what reached them), both against a real database.

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "http/router.hpp"
#include "http_client.hpp"
#include "identity/session_check.hpp"
#include "pg_fixture.hpp"
#include "tarvenel/store/runtime.hpp"
#include "tarvenel/store/start.hpp"
#include "waits.hpp"

namespace tarvenel::store::http {
namespace {

// Filled from the query string by read_search. A missing name refuses the request with 400, while
// a missing limit leaves the optional empty; keys that are not named here are ignored.
struct Search {
    std::string name;
    std::optional<int64_t> limit;
};

// Filled from a JSON body by read_thing and the counting handlers. A body without "a" is refused
// with 422; "b" may be absent or null, and both leave the optional empty.
struct Thing {
    int64_t a = 0;
    std::optional<std::string> b;
};

// The pointer parameter is unnamed and unused: it serves to pick the overload by type, so each
// record type can have its own field list under the same function name.
constexpr auto json_record(const Search*) {
    return json::record("Search", json::required("name", &Search::name), json::optional("limit", &Search::limit));
}

constexpr auto json_record(const Thing*) {
    // The order of the fields counts as well as their names: a body that is an array is read by
    // position, so [8,"y"] gives a = 8 and b = "y".
    return json::record("Thing", json::required("a", &Thing::a), json::optional("b", &Thing::b));
}

using http::Body;
using http::Context;
using http::Group;
using http::Method;
using http::Reply;
using test::HeaderList;
using test::HttpClient;
using test::HttpResponse;

// Typed as std::size_t so that sums such as 3 * MiB + 7 are done in the type that string sizes
// use.
constexpr std::size_t MiB = 1024 * 1024;
// Compared as a whole with the Content-Type of plain-text refusals, so the charset part must match
// too.
constexpr std::string_view TEXT = "text/plain; charset=utf-8";
// Compared byte for byte in expect_cors, so the order of the names, their case and the spaces are
// all part of what the tests hold the server to.
constexpr std::string_view VARY = "origin, access-control-request-method, access-control-request-headers";

// Handlers are plain functions without captured state, so the path reaches file_reply through this
// function-local static. It is empty until SetUpTestSuite assigns it, and that happens before the
// first test sends a request.
std::filesystem::path& download_file() {
    static std::filesystem::path path;
    return path;
}

// ---- Test handlers: each answers what reached it ----

Reply echo_name(Context& c) { return Reply::json(nlohmann::ordered_json{{"handler", c.route().handler_name}}); }

// Shows the path value as the handler sees it, after percent-decoding: a request for AB%2F12
// answers "AB/12". A value that does not decode to UTF-8 or holds a NUL ends in a 400 instead of
// this reply.
Reply echo_value(Context& c) {
    return Reply::json(nlohmann::ordered_json{{"handler", c.route().handler_name}, {"value", c.path("value")}});
}

// The typed read refuses text that is no UUID with a 400, so the reply is built from a parsed id
// and written back in its own text form.
Reply read_uuid(Context& c) { return Reply::json(nlohmann::ordered_json{{"id", c.path<Uuid>("id").str()}}); }

// Reads the whole query at once: a missing or repeated name is refused by query<Search>() before
// the reply is built.
Reply read_search(Context& c) {
    const auto q = c.query<Search>();
    // An absent limit is shown as -1, so a test can tell "not given" from the numbers it sends.
    return Reply::json(nlohmann::ordered_json{{"name", q.name}, {"limit", q.limit ? *q.limit : -1}});
}

// Goes through the JSON reader, so the content type, the size limit, the syntax and the fields are
// checked before a reply is made.
Reply read_thing(Context& c) {
    const auto t = c.json<Thing>();
    // Absent and null both come out as "-", which is how the test sees that {"b":null,"a":7} is
    // accepted like a body without b.
    return Reply::json(nlohmann::ordered_json{{"a", t.a}, {"b", t.b ? *t.b : "-"}});
}

// Parses the body as free JSON and throws the value away: the parse is there for its refusals,
// such as a NUL deep inside. The size reported is that of the raw text, quotes included, after any
// chunk framing is taken off.
Reply json_size(Context& c) {
    (void)c.json<nlohmann::json>();
    return Reply::json(nlohmann::json{{"bytes", c.body().size()}});
}

// Counts its entries: a body route's handler runs once per request.
std::atomic<int>& thing_entries() {
    // Atomic because the handlers run on the server's side while the test's own thread reads the
    // count. It is not reset between tests, so a test takes the value before its request and
    // checks the difference.
    static std::atomic<int> entries{0};
    return entries;
}

Reply count_thing(Context& c) {
    // Counted ahead of the JSON read: a body that is refused throws out of the next line, and the
    // entry must still show in the count.
    ++thing_entries();
    return Reply::json(nlohmann::ordered_json{{"a", c.json<Thing>().a}});
}

// The database first, then the path, the body: the handler has its body from its start.
Reply count_uuid_thing(Context& c) {
    // First of all the steps, so that a refusal by the path or the body below still counts as one
    // entry.
    ++thing_entries();
    c.db().query_one("SELECT 1");
    // Read before the body, which fixes the order of refusals: a bad id together with a wrong
    // content type answers 400 for the id, not 415 for the body.
    const Uuid id = c.path<Uuid>("id");
    return Reply::json(nlohmann::ordered_json{{"id", id.str()}, {"a", c.json<Thing>().a}});
}

// The raw counterpart of count_thing: no content type is asked for and nothing is parsed, so "raw
// bytes" answers 9.
Reply count_raw(Context& c) {
    ++thing_entries();
    return Reply::json(nlohmann::json{{"bytes", c.body().size()}});
}

// Reports the size of a body that was buffered whole, which puts this route under the two-mebibyte
// limit, unlike stream_count.
Reply raw_size(Context& c) { return Reply::json(nlohmann::json{{"bytes", c.body().size()}}); }

// Adds up the pieces as they arrive instead of asking for the body whole, so a body of more than
// two mebibytes can pass. A result of 0 from read_some ends the loop.
Reply stream_count(Context& c) {
    std::vector<char> chunk(1000);  // smaller than what arrives at once: pieces of every size
    std::size_t total = 0;
    while (std::size_t n = c.body_stream().read_some(chunk)) total += n;
    // The 201 sets this answer apart from the 200 of the buffered routes and shows that a
    // handler's chosen status reaches the client.
    return Reply::json(nlohmann::json{{"bytes", total}}, 201);
}

// Reads the path on each request. The length the client sees is that of the file SetUpTestSuite
// wrote, 10000 bytes.
Reply file_reply(Context&) {
    return Reply::file(download_file(), "application/octet-stream")
        .header("Content-Disposition", "attachment; filename=\"download.dump\"");
}

// The empty reply goes out as 204; X-Done shows that a handler's own header survives on an answer
// without a body.
Reply no_content(Context&) { return Reply::empty().header("X-Done", "yes"); }

// A kept body of several megabytes, more than a socket takes at once, in pieces with an empty one
// among them: each piece's bytes must follow the last, none lost or sent twice at a cut.
const std::string& kept_text() {
    // Built on the first call and kept for the whole run. Initialisation of a function-local
    // static is thread-safe, so the handler and the test may both ask for it and compare the very
    // same text.
    static const std::string text = [] {
        // 3 << 20 is 3145728 bytes.
        std::string t(3 << 20, ' ');
        // The i / 977 term moves the 26-letter cycle on by one step every 977 bytes, so the text
        // is not one short pattern repeated. At i = 977 the sum is 6839 + 1 = 6840, and 6840 % 26
        // = 2 gives 'c', where i * 7 alone would give 'b'.
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
        return t;
    }();
    return text;
}

Reply shared_reply(Context&) {
    // A copy of its own under a shared pointer, made anew for each request.
    auto kept = std::make_shared<const std::string>(kept_text());
    // The view points into the string that kept owns and holds no bytes itself, so it is valid
    // just as long as that string lives. This is why kept is handed over together with the pieces.
    const std::string_view all = *kept;
    // Five pieces, one of them empty: 1 + 1000003 + 0 + 2145725 + 1 = 3145730 bytes, the length
    // the test expects. The brackets are string literals and live for the whole program, so they
    // need no owner.
    return Reply::shared(kept, {"[", all.substr(0, 1000003), "", all.substr(1000003), "]"}, "application/json")
        .header("ETag", "\"kept\"");
}

// An ApiError brings its own status and message: this one becomes a 404 whose text names the
// store.
Reply fail_api(Context&) { throw ApiError::not_found("store", "ABC"); }
// Thrown without an SQLSTATE, so it is answered as a 500 with a general message; the detail goes
// to the log.
Reply fail_db(Context&) { throw db::DbError("connection lost"); }
// Neither an ApiError nor a DbError: it stands for an exception the frame has no special answer
// for.
Reply fail_other(Context&) { throw std::runtime_error("something odd"); }
// The second argument is the SQLSTATE. 22021 is PostgreSQL's class for a character outside the
// repertoire of the encoding, and it turns the answer from the 500 of fail_db into a 400.
Reply fail_text(Context&) { throw db::DbError("invalid byte sequence for encoding \"UTF8\": 0x00", "22021"); }

// Shows the session that the check attached to the request. It sits in the session group, so it is
// reached by a live session of whatever role, even none.
Reply who(Context& c) {
    const Session& s = c.session();
    nlohmann::ordered_json perms = nlohmann::ordered_json::array();
    // Takes the permissions in the order list() gives them, which is not the order in which they
    // were granted.
    for (Permission p : s.permissions.list()) perms.push_back(permission_code(p));
    // A session without a till code shows "-"; the ones that sign_in writes carry '01'.
    return Reply::json(nlohmann::ordered_json{{"user_id", s.user_id.str()},
                                              {"till_code", s.till_code ? *s.till_code : "-"},
                                              {"display_name", s.display_name},
                                              {"role_code", s.role_code},
                                              {"role_name", s.role_name},
                                              {"permissions", perms}});
}

// clang-format off
const http::Route TEST_ROUTES[] = {
    {Method::GET,  "/t/echo/{value}",                             Group::public_, "echo_value",          &echo_value,   Body::none},
    {Method::POST, "/t/nobody",                                   Group::public_, "nobody",              &echo_name,    Body::none},
    {Method::GET,  "/t/uuid/{id}",                                Group::public_, "read_uuid",           &read_uuid,    Body::none},
    {Method::GET,  "/t/query",                                    Group::public_, "read_search",         &read_search,  Body::none},
    {Method::POST, "/t/json",                                     Group::public_, "read_thing",          &read_thing,   Body::json},
    {Method::POST, "/t/count",                                    Group::public_, "count_thing",         &count_thing,  Body::json},
    {Method::POST, "/t/size",                                     Group::public_, "json_size",           &json_size,    Body::json},
    {Method::PUT,  "/t/raw",                                      Group::public_, "raw_size",            &raw_size,     Body::raw},
    {Method::PUT,  "/t/stream",                                   Group::store,   "stream_count",        &stream_count, Body::stream},
    {Method::GET,  "/t/file",                                     Group::public_, "file_reply",          &file_reply,   Body::none},
    {Method::GET,  "/t/shared",                                   Group::public_, "shared_reply",        &shared_reply, Body::none},
    {Method::DELETE, "/t/echo/{value}",                           Group::public_, "no_content",          &no_content,   Body::none},
    {Method::GET,  "/t/fail/api",                                 Group::public_, "fail_api",            &fail_api,     Body::none},
    {Method::GET,  "/t/fail/db",                                  Group::public_, "fail_db",             &fail_db,      Body::none},
    {Method::GET,  "/t/fail/other",                               Group::public_, "fail_other",          &fail_other,   Body::none},
    {Method::POST, "/t/count/{id}",                               Group::session, "count_uuid_thing",    &count_uuid_thing, Body::json},
    {Method::PUT,  "/t/count",                                    Group::public_, "count_raw",           &count_raw,    Body::raw},
    {Method::GET,  "/t/fail/text",                                Group::public_, "fail_text",           &fail_text,    Body::none},
    {Method::GET,  "/t/who",                                      Group::session, "who",                 &who,          Body::none},
    {Method::GET,  "/t/g/session",                                Group::session, "session_probe",       &echo_name,    Body::none},
    {Method::GET,  "/t/g/items",                                  Group::items,   "items_probe",         &echo_name,    Body::none},
    {Method::GET,  "/t/g/suppliers",                              Group::suppliers, "suppliers_probe",   &echo_name,    Body::none},
    {Method::GET,  "/t/g/ledger",                                 Group::ledger,  "ledger_probe",        &echo_name,    Body::none},
    {Method::GET,  "/t/g/reports",                                Group::reports, "reports_probe",       &echo_name,    Body::none},
    {Method::GET,  "/t/g/store",                                  Group::store,   "store_probe",         &echo_name,    Body::none},
    {Method::GET,  "/t/g/users",                                  Group::users,   "users_probe",         &echo_name,    Body::none},
    {Method::PUT,  "/v1/stores/{code}/numbering/invoice",         Group::public_, "save_invoice_format", &echo_name,    Body::none},
    {Method::PUT,  "/v1/stores/{code}/numbering/{document_type}", Group::public_, "save_number_format",  &echo_name,    Body::none},
    {Method::GET,  "/v1/bills/{value}",                           Group::public_, "get_bill",            &echo_value,   Body::none},
    {Method::GET,  "/v1/bills/{value}/returnable",                Group::public_, "get_returnable_lines", &echo_value,  Body::none},
};
// clang-format on

struct Account {
    // Written to role_permission as plain text without a check, so a test can grant codes the
    // server does not know. Ignored when has_role is false.
    std::vector<std::string> grants;
    // When false no role row is written and the user's role_id is NULL.
    bool has_role = true;
    bool active = true;
    // Sets revoked_at to the present moment, while expires_at stays in the future, so that
    // revocation alone is what refuses the session.
    bool revoked = false;
    // Puts expires_at one minute into the past and leaves revoked_at NULL.
    bool expired = false;
};

// One database, one tenant and two running servers are shared by the tests of the suite. Tests
// stay apart by signing in fresh accounts with sign_in and by comparing counters with an earlier
// value; those that stop a server or fill its connections start their own.
class HttpFrame : public ::testing::Test {
  protected:
    // The order matters: the database comes first, then the state that uses it, then the changed
    // settings, and the servers after these because they are built from the state. The rows and
    // the download file may follow the servers, as no test sends a request before this function
    // returns.
    static void SetUpTestSuite() {
        pool_ = test::TestCluster::get().fresh_database();
        state_ = test::app_state(*pool_);
        // A page on this machine that the settings trust, as the browser tests' pages are.
        auto config = std::make_shared<StoreConfig>(*state_->config);
        config->trusted_origins = {"http://127.0.0.1:5173"};
        // The state keeps its settings behind a shared pointer, so a changed copy is swapped in.
        // This must come before the servers below are built from the state.
        state_->config = std::move(config);
        // Built from the state alone, this server has the API's own routes.
        api_ = std::make_unique<test::TestHttpServer>(*state_);
        // The test routes get the same session check as the API, so the group probes exercise the
        // real rules and not a substitute.
        test_ = std::make_unique<test::TestHttpServer>(
            http::build_router(*state_, TEST_ROUTES, &identity::require_session));

        // Kept for the suite: sign_in puts its roles, users and sessions under this tenant.
        tenant_ = Uuid::v7();
        const Uuid partner = Uuid::v7();
        // Written before the tenant, whose partner_id names this row.
        pool_->execute("INSERT INTO partner (id, code, name, country) VALUES ($1, 'SELF', 'Self', 'MU')", {partner});
        pool_->execute(
            "INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency) "
            "VALUES ($1, $2, 'Test shop', 'Test shop', 'MU', 'MUR')",
            {tenant_, partner});

        // The fresh UUID in the name keeps runs on the same machine from writing over each other's
        // file.
        download_file() = std::filesystem::temp_directory_path() / ("tarvenel-http-" + Uuid::v7().str());
        // Binary mode keeps the bytes as written on each platform. The stream is flushed and
        // closed when it goes out of scope at the end of this function, before a test asks for the
        // file.
        std::ofstream out(download_file(), std::ios::binary);
        // 10000 bytes of the alphabet in a circle: byte 25 is 'z' and byte 26 is 'a' again.
        for (int i = 0; i < 10000; ++i) out.put(static_cast<char>('a' + i % 26));
    }

    // The servers go before the file, so that nothing is serving the file while it is removed. The
    // pool and the state stay until the program ends.
    static void TearDownTestSuite() {
        test_.reset();
        api_.reset();
        // The overload with an error code does not throw on a failed removal, so a file that is
        // already gone does not fail the teardown.
        std::error_code ec;
        std::filesystem::remove(download_file(), ec);
    }

    static uint16_t api_port() { return api_->port(); }
    static uint16_t test_port() { return test_->port(); }
    static db::Pool& pool() { return *pool_; }
    static const AppState& state() { return *state_; }

    // A live session (unless the account says otherwise) and its bearer token.
    static std::string sign_in(const Account& account, Uuid* session_id = nullptr) {
        // Fresh ids on each call: two accounts made in one test share nothing but the tenant.
        const Uuid role = Uuid::v7();
        const Uuid user = Uuid::v7();
        const Uuid session = Uuid::v7();
        if (account.has_role) {
            // The role's id is worked into its code, so each call makes a distinct code within the
            // one tenant.
            pool_->execute("INSERT INTO role (id, tenant_id, code, name) VALUES ($1, $2, $3, 'Tester')",
                           {role, tenant_, "role-" + role.str()});
            // unnest turns the array into one row per grant; an empty list inserts no row and
            // leaves a role without permissions.
            pool_->execute("INSERT INTO role_permission (role_id, permission) SELECT $1, unnest($2::text[])",
                           {role, account.grants});
        }
        // An empty Param is sent as NULL, which gives the account no role. The active flag is
        // stored here, so an inactive account may still own a session that is otherwise live.
        pool_->execute(
            "INSERT INTO app_user (id, tenant_id, login, display_name, role_id, active) VALUES ($1, $2, $3, 'Ana', $4, "
            "$5)",
            {user, tenant_, "login-" + user.str(), account.has_role ? db::Param(role) : db::Param(), account.active});
        const std::string token = "token-" + Uuid::v7().str();
        // The database gets the digest, made by the same function family the server's check
        // belongs to, and the caller gets the plain token. The CASE has no ELSE, so revoked_at is
        // NULL unless the account is revoked; the interval "-1 minute" makes a session that has
        // already run out.
        pool_->execute(
            "INSERT INTO session (id, tenant_id, user_id, token_hash, till_code, expires_at, revoked_at) "
            "VALUES ($1, $2, $3, $4, '01', now() + $5::interval, CASE WHEN $6 THEN now() END)",
            {session, tenant_, user, identity::token_digest(token), account.expired ? "-1 minute" : "1 hour",
             account.revoked});
        // Handed out for tests that change or read the session row itself; the others pass
        // nothing.
        if (session_id) *session_id = session;
        return token;
    }

    // Takes the other headers by value, so the caller's list is left as it was, and puts
    // Authorization after them.
    static HeaderList bearer(const std::string& token, HeaderList more = {}) {
        more.emplace_back("Authorization", "Bearer " + token);
        return more;
    }

    // The cross-origin headers of an answer to a request from `origin`; none but Vary without one.
    static void expect_cors(const HttpResponse& r, bool preflight, std::optional<std::string> origin = std::nullopt) {
        // The count is checked apart from the value, because a header sent twice could go unseen
        // when a single value is looked up.
        EXPECT_EQ(r.count("Vary"), 1u);
        EXPECT_EQ(r.header("Vary"), VARY);
        // The session travels as a bearer token that the page adds itself, so no answer has to
        // allow cookies.
        EXPECT_FALSE(r.header("Access-Control-Allow-Credentials"));
        EXPECT_FALSE(r.header("Access-Control-Max-Age"));
        // Covers two situations: a request that named no origin, and a refused one, for which the
        // callers leave the origin out on purpose. In both, a header that grants access would be
        // an error.
        if (!origin) {
            for (const char* name : {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                     "Access-Control-Allow-Headers", "Access-Control-Expose-Headers"}) {
                EXPECT_FALSE(r.header(name)) << name;
            }
            return;
        }
        EXPECT_EQ(r.count("Access-Control-Allow-Origin"), 1u);
        // The very origin that asked must come back, not "*". As the answer then differs by
        // origin, the Vary header checked above has to name it.
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), *origin);
        // A preflight and an ordinary answer carry opposite sets: methods and headers are allowed
        // in the first, response headers are exposed in the second, and neither may hold the
        // other's.
        if (preflight) {
            EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "*");
            EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "*");
            EXPECT_FALSE(r.header("Access-Control-Expose-Headers"));
        } else {
            EXPECT_EQ(r.header("Access-Control-Expose-Headers"), "*");
            EXPECT_FALSE(r.header("Access-Control-Allow-Methods"));
            EXPECT_FALSE(r.header("Access-Control-Allow-Headers"));
        }
    }

    // A valid JSON text of exactly size bytes: the two quotes count, so 2097152 gives 2097150
    // letters between them. The size must be at least 2, since a smaller one would wrap around in
    // the unsigned subtraction.
    static std::string json_string_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

    // Puts data into HTTP/1.1 chunked framing. With pieces of 3, {"a":7} becomes chunks of 3, 3
    // and 1 bytes and the closing zero chunk. piece must be greater than 0, or the loop would not
    // advance; empty data gives the closing chunk alone.
    static std::string chunked(std::string_view data, std::size_t piece) {
        std::string out;
        for (std::size_t i = 0; i < data.size(); i += piece) {
            const auto part = data.substr(i, piece);
            // The size is written in hexadecimal, as the framing demands, and taken from the part
            // itself, because substr shortens the last one.
            out += fmt::format("{:x}\r\n", part.size());
            out.append(part);
            out += "\r\n";
        }
        // The zero-size chunk and the empty line tell the server that the body is complete;
        // without them it would go on waiting.
        return out + "0\r\n\r\n";
    }

  private:
    // Held in optionals and pointers because nothing here can be built before SetUpTestSuite runs.
    // Static members last for the whole suite, whereas the fixture object is made anew for each
    // test.
    static inline std::optional<db::Pool> pool_;
    static inline std::optional<AppState> state_;
    static inline std::unique_ptr<test::TestHttpServer> api_;
    static inline std::unique_ptr<test::TestHttpServer> test_;
    static inline Uuid tenant_;
};

// A suite's server stops with the suite: its port is free again at once, while a connection it
// already serves is answered to its end.
TEST_F(HttpFrame, AStoppedServerFreesItsPortAndClosesItsIdleConnections) {
    // A server of its own, because stopping one of the suite's two would break the tests that
    // follow.
    auto server = std::make_unique<test::TestHttpServer>(state());
    // Read while the server runs, as the checks after the stop need the number.
    const uint16_t port = server->port();
    HttpClient kept(port);
    // One finished request leaves the connection open and idle, which is the state the stop has to
    // deal with.
    EXPECT_EQ(kept.get("/v1/health").status, 200);
    server->stop();
    server->stop();  // a second stop changes nothing
    // With the listener gone the connection itself is refused, so connect throws before a request
    // could be sent.
    EXPECT_THROW(HttpClient(port).connect(), std::system_error);
    // A connection waiting for its next request is closed by the stop; none is left half-served.
    EXPECT_TRUE(kept.closed_by_peer());
    auto& runtime = Runtime::shared();
    // Binding the same port again shows that it is really free. The listener returned is a
    // temporary and is given up at the end of the statement.
    EXPECT_NO_THROW(http::bind_listener(runtime, "127.0.0.1", port));
    // The destructor meets a server that has been stopped twice already, and it has to cope with
    // that.
    server.reset();
}

// The body is compared as text, so the order of the keys and the lack of spaces are fixed too.
TEST_F(HttpFrame, HealthAnswersItsFixedBody) {
    HttpClient client(api_port());
    const auto r = client.get("/v1/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"service":"tarvenel-store","status":"ok"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    expect_cors(r, false);

    // HEAD runs the same route and sends the headers alone; the connection carries on.
    const auto head = client.request("HEAD", "/v1/health");
    EXPECT_EQ(head.status, 200);
    // HEAD announces the length that GET would send, though no body follows.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(head.body, "");
    // Had the server sent body bytes after the HEAD, they would be taken for the start of this
    // answer.
    EXPECT_EQ(client.get("/v1/health").body, r.body);
}

// One request that is repeated from each origin in the test below.
struct CorsCase {
    std::string_view method;
    std::string_view target;
    int status;  // 0: whatever the handler answers
    // Whether the answer must carry the preflight's headers; set on the OPTIONS rows.
    bool preflight = false;
    // Picks the server with the test handlers in place of the API.
    bool test_router = false;
};

TEST_F(HttpFrame, CrossOriginHeadersOnEveryAnswerForTheTillsPageAlone) {
    // The rows reach different places that make answers: a handler, an unknown path, a wrong
    // method, the session check, a preflight and an error thrown in a handler. A page can read the
    // status of an answer only if the headers are there, so refusals need them as well.
    const CorsCase cases[] = {
        {"GET", "/v1/health", 200},
        {"GET", "/v1/health/", 404},
        {"DELETE", "/v1/stores/S1/backups/policy", 405},
        {"GET", "/v1/stores/S1/items", 401},
        {"GET", "/v1/stores/S1/catalogue", 0},
        {"GET", "/t/echo/x", 200, false, true},
        {"OPTIONS", "/v1/stores/S1/items", 200, true},
        {"OPTIONS", "/nowhere/at/all", 200, true},
        {"GET", "/t/fail/api", 404, false, true},
        {"GET", "/t/uuid/nope", 400, false, true},
    };
    // Another till's own commands send no Origin; the till's page and the pages the settings
    // trust are echoed; any other page, a sandboxed one ("null") too, is refused in plain text.
    const struct {
        std::optional<std::string> origin;
        // Decides which half of the loop's checks applies: the refusal, or the row's own status
        // and headers.
        bool served;
    } origins[] = {
        {std::nullopt, true},         {"tarvenel://app", true},         {"http://127.0.0.1:5173", true},
        {"http://till.local", false}, {"http://127.0.0.1:5174", false}, {"null", false},
    };
    // Ten requests from six origins make sixty exchanges, each on a connection of its own.
    for (const auto& c : cases) {
        for (const auto& o : origins) {
            SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target) + " from " + o.origin.value_or("-"));
            HttpClient client(c.test_router ? test_port() : api_port());
            // Sent with GET and DELETE too, where it must not turn the answer into a preflight's;
            // that belongs to OPTIONS.
            HeaderList headers = {{"Access-Control-Request-Method", "PUT"}};
            if (o.origin) headers.emplace_back("Origin", *o.origin);
            const auto r = client.request(c.method, c.target, headers);
            // The refusal wins over what the path would answer: the unknown path gives 403 here
            // and not 404, and so do the OPTIONS rows.
            if (!o.served) {
                EXPECT_EQ(r.status, 403);
                EXPECT_EQ(r.header("Content-Type"), TEXT);
                EXPECT_EQ(r.body, "the store server answers the till's own pages only; this web page may not use it");
                // No origin is passed, so the check demands that the refusal holds no header that
                // would let the page read it.
                expect_cors(r, false);
                continue;
            }
            // The catalogue row has 0, since its status is not what this test is about; its
            // headers are still checked below.
            if (c.status != 0) {
                EXPECT_EQ(r.status, c.status);
            }
            // Without an origin this asks for the Vary header and for none of the others.
            expect_cors(r, c.preflight, o.origin);
        }
    }
}

// The refusal comes before the route: no session check, no body read (no "100 Continue" asked
// for is sent), no handler; and a request that names a trusted page beside another is refused.
TEST_F(HttpFrame, AnotherPagesRequestReachesNoHandlerAndNoneOfItsBody) {
    // Taken once for the three refused requests below; the count must still be the same after
    // them.
    const int before = thing_entries().load();
    {
        HttpClient client(test_port());
        // The head announces 7 bytes that are not sent. An answer must come all the same, which
        // shows that the server did not wait for them.
        ASSERT_TRUE(client.send_raw(
            "POST /t/count HTTP/1.1\r\nHost: x\r\nOrigin: http://shop.example\r\nContent-Type: application/json\r\n"
            "Expect: 100-continue\r\nContent-Length: 7\r\n\r\n"));
        // An interim 100 would be the first response read here, so a 403 shows that none was sent.
        const auto r = client.read_response();
        EXPECT_EQ(r.status, 403);
        // The 7 announced bytes were not taken, so the server cannot tell where a next request
        // would begin and has to close.
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(client.closed_by_peer());
    }
    const HeaderList json = {{"Content-Type", "application/json"}};
    // The first list names the till's page ahead of another one, so looking at the first Origin
    // alone would let it pass. The second adds a token, which must not help.
    for (const HeaderList& headers : {HeaderList{{"Origin", "tarvenel://app"}, {"Origin", "http://shop.example"}},
                                      HeaderList{{"Origin", "http://shop.example"}, {"Authorization", "Bearer x"}}}) {
        HeaderList all = json;
        all.insert(all.end(), headers.begin(), headers.end());
        EXPECT_EQ(HttpClient(test_port()).request("POST", "/t/count", all, R"({"a":1})").status, 403);
    }
    EXPECT_EQ(thing_entries().load(), before);
    // The counterpart: the same route and body with the till's origin alone is served, so the
    // refusals above were due to the origin.
    HeaderList from_till = json;
    from_till.emplace_back("Origin", "tarvenel://app");
    EXPECT_EQ(HttpClient(test_port()).request("POST", "/t/count", from_till, R"({"a":1})").status, 200);
    // One step up from the start: the three refused requests added nothing.
    EXPECT_EQ(thing_entries().load(), before + 1);
}

TEST_F(HttpFrame, AnswersWithoutAHandlerHaveEmptyBodies) {
    HttpClient client(api_port());
    // No token anywhere: none of these reaches a session check.
    auto r = client.get("/v1/health/");
    // The trailing slash makes another path; it is not folded into /v1/health.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    // An explicit zero length tells the client that the answer is over, which the further requests
    // on this connection rely on.
    EXPECT_EQ(r.header("Content-Length"), "0");

    r = client.request("DELETE", "/v1/stores/S1/backups/policy");
    EXPECT_EQ(r.status, 405);
    // The path exists for PUT alone, and Allow says so.
    EXPECT_EQ(r.header("Allow"), "PUT");
    EXPECT_EQ(r.body, "");

    r = client.request("PATCH", "/v1/stores/S1/logo");
    EXPECT_EQ(r.status, 405);
    // HEAD is listed because GET is: a GET route answers HEAD as well. The test fixes the order of
    // the methods and the absence of spaces.
    EXPECT_EQ(r.header("Allow"), "GET,HEAD,PUT,DELETE");

    // A browser sends its preflight without the Authorization header, so this guarded path has to
    // answer OPTIONS without a session, even for a store that does not exist.
    r = client.request("OPTIONS", "/v1/stores/ANY/items", {{"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
}

// One request, the permissions of the account that sends it and the answer expected.
struct GroupCase {
    std::string_view method;
    std::string_view path;
    // An absent list and an empty one differ: the first sends no Authorization header and expects
    // 401 on a guarded route, the second signs in an account whose role has no permission.
    std::optional<std::vector<std::string>> grants;  // none: no token at all
    int status;                                      // 0: admitted, whatever the route's handler then answers
    // Compared in full together with the error code; left empty where no refusal is expected.
    std::string_view message;                        // of the refusal
    bool test_router = false;
};

TEST_F(HttpFrame, EachGroupChecksItsSession) {
    using G = std::vector<std::string>;
    // The rows spell out the rules: items needs manage_items or manage_prices, suppliers needs
    // manage_items or view_cost, ledger needs view_cost, reports needs view_reports, store needs
    // manage_store and users needs manage_users, while session asks for a live session alone. One
    // permission does not imply another: manage_store does not open users, nor manage_users the
    // store.
    const GroupCase cases[] = {
        // The API's own routes: one refusal of each group, and the paths that mix groups.
        {"GET", "/v1/stores/S1/profile", std::nullopt, 0, ""},
        {"PUT", "/v1/stores/S1/profile", std::nullopt, 401, "sign in to continue"},
        {"PUT", "/v1/stores/S1/profile", G{"sell"}, 403, "this needs permission to change store settings"},
        {"POST", "/v1/auth/sign-out", std::nullopt, 401, "sign in to continue"},
        {"GET", "/v1/stores/S1/items", std::nullopt, 401, "sign in to continue"},
        {"GET", "/v1/stores/S1/items", G{"view_cost"}, 403, "this needs permission to manage items or change prices"},
        {"GET", "/v1/stores/S1/items", G{"manage_prices"}, 0, ""},
        {"GET", "/v1/stores/S1/suppliers", G{"sell"}, 403,
         "this needs permission to manage items or view cost and margin"},
        {"GET", "/v1/stores/S1/suppliers", G{"view_cost"}, 0, ""},
        {"GET", "/v1/stores/S1/ledger", G{"manage_items"}, 403, "this needs permission to view cost and margin"},
        {"GET", "/v1/stores/S1/shrinkage", G{"manage_items"}, 403, "this needs permission to view cost and margin"},
        {"GET", "/v1/stores/S1/reports/vat", G{"view_cost"}, 403, "this needs permission to view reports"},
        {"GET", "/v1/stores/S1/audit", G{"manage_store"}, 403, "this needs permission to view reports"},
        {"POST", "/v1/tills/S1/01/series", G{"sell"}, 403, "this needs permission to change store settings"},
        {"GET", "/v1/tills/S1/01/series", G{"sell"}, 0, ""},
        {"POST", "/v1/bills/B-1/fiscal/irn", G{"view_reports"}, 403, "this needs permission to change store settings"},
        {"PUT", "/v1/stores/S1/backups/x.dump/upload", G{"sell"}, 403,
         "this needs permission to change store settings"},
        {"GET", "/v1/stores/S1/users", G{"manage_store"}, 403, "this needs permission to manage users"},
        // Probes of each group that answer as soon as they are reached.
        {"GET", "/t/g/session", std::nullopt, 401, "sign in to continue", true},
        {"GET", "/t/g/session", G{}, 200, "", true},
        {"GET", "/t/g/items", G{"manage_items"}, 200, "", true},
        {"GET", "/t/g/items", G{"manage_prices"}, 200, "", true},
        {"GET", "/t/g/items", G{"sell", "view_cost"}, 403, "this needs permission to manage items or change prices",
         true},
        {"GET", "/t/g/suppliers", G{"manage_items"}, 200, "", true},
        {"GET", "/t/g/suppliers", G{"view_cost"}, 200, "", true},
        {"GET", "/t/g/ledger", G{"view_cost"}, 200, "", true},
        {"GET", "/t/g/ledger", G{"manage_items", "manage_prices"}, 403, "this needs permission to view cost and margin",
         true},
        {"GET", "/t/g/reports", G{"view_reports"}, 200, "", true},
        {"GET", "/t/g/store", G{"manage_store"}, 200, "", true},
        {"GET", "/t/g/store", G{"manage_users"}, 403, "this needs permission to change store settings", true},
        {"GET", "/t/g/users", G{"manage_users"}, 200, "", true},
        {"GET", "/t/g/users", G{"manage_store"}, 403, "this needs permission to manage users", true},
        // Codes the server does not know are left out; the known ones still count.
        {"GET", "/t/g/ledger", G{"bogus", "View_Cost", "view_cost"}, 200, "", true},
        {"GET", "/t/g/ledger", G{"bogus", "View_Cost"}, 403, "this needs permission to view cost and margin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path) + " " +
                     (c.grants ? fmt::format("[{}]", fmt::join(*c.grants, ",")) : "no token"));
        HeaderList headers;
        // A fresh account, role and session for each row, so no grant carries over from the row
        // before.
        if (c.grants) headers = bearer(sign_in({.grants = *c.grants}));
        HttpClient client(c.test_router ? test_port() : api_port());
        const auto r = client.request(c.method, c.path, headers);
        // For the API's own routes it is enough that the group let the request in. No store S1 is
        // set up by this suite, so the handler's own status is not fixed here.
        if (c.status == 0) {
            EXPECT_NE(r.status, 401);
            EXPECT_NE(r.status, 403);
        } else if (c.status == 200) {
            EXPECT_EQ(r.status, 200);
        } else {
            EXPECT_EQ(r.status, c.status);
            // 401 means that there is no valid session, 403 that the session is good but lacks the
            // permission; each has its own error code.
            const auto code = c.status == 401 ? "unauthenticated" : "forbidden";
            // The ordered type keeps "error" ahead of "message", so the text can be compared byte
            // for byte.
            EXPECT_EQ(r.body, nlohmann::ordered_json({{"error", code}, {"message", c.message}}).dump());
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
    }
}

TEST_F(HttpFrame, OnlyALiveSessionOfAnActiveAccountPasses) {
    struct Case {
        std::string name;
        // The whole header value, scheme included, so a row can also vary the scheme and the
        // spaces; absent sends no header.
        std::optional<std::string> authorization;
        int status;
    };
    // Each account departs from a live one in a single point, so a 401 can be traced to that
    // point.
    Account revoked, expired, inactive;
    revoked.revoked = true;
    expired.expired = true;
    inactive.active = false;
    // The rows fix how the header is read: spaces around the token are dropped, the scheme is
    // matched with its capital letter, and one non-ASCII byte spoils a token that would otherwise
    // be good.
    const Case cases[] = {
        {"live", "Bearer " + sign_in({}), 200},
        {"revoked", "Bearer " + sign_in(revoked), 401},
        {"expired", "Bearer " + sign_in(expired), 401},
        {"inactive account", "Bearer " + sign_in(inactive), 401},
        {"unknown token", "Bearer no-such-token", 401},
        {"padded token", "Bearer   " + sign_in({}) + "  ", 200},
        {"lower-case scheme", "bearer " + sign_in({}), 401},
        {"non-ASCII in the header", "Bearer " + sign_in({}) + "\xc3\xa9", 401},
        {"no header", std::nullopt, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(test_port());
        HeaderList headers;
        if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
        EXPECT_EQ(client.get("/t/who", headers).status, c.status);
    }
}

// A missing role must neither fail the session check nor count as having permissions.
TEST_F(HttpFrame, AnAccountWithoutARolePassesTheSessionGroupOnly) {
    Account roleless;
    roleless.has_role = false;
    const std::string token = sign_in(roleless);
    HttpClient client(test_port());
    const auto r = client.get("/t/who", bearer(token));
    ASSERT_EQ(r.status, 200);
    const auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["role_code"], "none");
    EXPECT_EQ(body["role_name"], "None");
    EXPECT_EQ(body["permissions"], nlohmann::json::array());
    // The six groups that ask for a permission, each of which must answer 403 and not 401, since
    // the session itself is valid.
    for (const auto* probe :
         {"/t/g/items", "/t/g/suppliers", "/t/g/ledger", "/t/g/reports", "/t/g/store", "/t/g/users"}) {
        EXPECT_EQ(client.get(probe, bearer(token)).status, 403) << probe;
    }
}

TEST_F(HttpFrame, TheHandlerGetsTheSessionWithPermissionsInTheirOrder) {
    // Granted out of order and with one unknown code in between.
    const std::string token = sign_in({.grants = {"manage_store", "unknown", "sell", "view_cost"}});
    HttpClient client(test_port());
    const auto r = client.get("/t/who", bearer(token));
    ASSERT_EQ(r.status, 200);
    const auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["display_name"], "Ana");
    EXPECT_EQ(body["till_code"], "01");
    EXPECT_EQ(body["role_name"], "Tester");
    // The unknown code is dropped and the rest come in the server's order, sell before view_cost
    // before manage_store, although manage_store was granted first.
    EXPECT_EQ(body["permissions"], nlohmann::json({"sell", "view_cost", "manage_store"}));
}

TEST_F(HttpFrame, ARefusedRequestStillRefreshesTheSession) {
    Uuid session;
    const std::string token = sign_in({.grants = {"sell"}}, &session);
    // Winds the time far back, so that a refresh shows clearly however quick the test is.
    pool().execute("UPDATE session SET last_seen_at = '2000-01-01T00:00:00Z' WHERE id = $1", {session});
    HttpClient client(api_port());
    // The permission "sell" does not open the items group, so the request ends in 403 after the
    // session was found.
    EXPECT_EQ(client.get("/v1/stores/S1/items", bearer(token)).status, 403);
    // The comparison is made by the database against its own clock, so a difference from the test
    // machine's clock has no effect.
    const auto row = pool().query_one(
        "SELECT last_seen_at > now() - interval '1 hour' AS moved FROM session WHERE id = $1", {session});
    EXPECT_TRUE(row.get<bool>("moved"));
}

TEST_F(HttpFrame, TheSessionCheckComesBeforeTheBody) {
    const std::string token = sign_in({});
    {
        // Without a token the body is never looked at, and the connection is not kept for it.
        HttpClient client(api_port());
        // The content type is wrong as well, so a server that looked at the body first would
        // answer 415 here.
        const auto r = client.request("POST", "/v1/bills", {{"Content-Type", "text/plain"}}, "hello");
        EXPECT_EQ(r.status, 401);
        // Told, so that the client does not send its next request on a connection going away.
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(client.closed_by_peer());
    }
    HttpClient client(api_port());
    // The body is valid JSON, so the content type is the one thing wrong with it.
    auto r = client.request("POST", "/v1/bills", bearer(token, {{"Content-Type", "text/plain"}}), "{}");
    EXPECT_EQ(r.status, 415);
    EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(r.header("Content-Type"), TEXT);
    HttpClient again(api_port());
    // Now the type is right and the text is cut short, which moves the refusal on from 415 to 400.
    r = again.request("POST", "/v1/bills", bearer(token, {{"Content-Type", "application/json"}}), "{");
    EXPECT_EQ(r.status, 400);
    // Only the start is compared, because what follows is the description of the syntax error.
    EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: ")) << r.body;
}

// A body route's handler is entered once per request, whether its body came with the head, after
// it, in chunks, or was refused; and the refusals come in the readers' order: the path's before
// the body's, whatever is wrong with the body.
TEST_F(HttpFrame, ABodyRoutesHandlerRunsOnceWithItsBody) {
    // Sent with the public routes too, where no session is needed.
    const std::string token = sign_in({});
    const std::string id = "0190f3a4-7b2c-7def-8123-456789abcdef";
    const std::string bad_id =
        "Invalid URL: Cannot parse `id` with value `nope`: invalid value: string \"nope\", expected a UUID string";
    const std::string json = "application/json";
    const std::string body = R"({"a":7})";
    // One request and its exact answer. Each row must raise the entry count by one, whether it is
    // served or refused.
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        HeaderList headers;
        std::string body;
        int status;
        std::string answer;
        bool chunked = false;
    };
    // The rows that declare 3 MiB send no body at all, so the 413 has to come from the announced
    // length. The row in chunks has no length to go by, and there the limit is found while
    // reading. The "nope" rows pair a bad id with a fault in the body, and the id's message must
    // win.
    const Case cases[] = {
        {"public JSON", "POST", "/t/count", {{"Content-Type", json}}, body, 200, R"({"a":7})"},
        {"public JSON in chunks", "POST", "/t/count", {{"Content-Type", json}}, body, 200, R"({"a":7})", true},
        {"raw", "PUT", "/t/count", {}, "raw bytes", 200, R"({"bytes":9})"},
        {"session JSON",
         "POST",
         "/t/count/" + id,
         {{"Content-Type", json}},
         body,
         200,
         R"({"id":")" + id + R"(","a":7})"},
        {"session JSON in chunks",
         "POST",
         "/t/count/" + id,
         {{"Content-Type", json}},
         body,
         200,
         R"({"id":")" + id + R"(","a":7})",
         true},
        {"wrong content type",
         "POST",
         "/t/count/" + id,
         {{"Content-Type", "text/plain"}},
         body,
         415,
         "Expected request with `Content-Type: application/json`"},
        {"declared past the limit",
         "POST",
         "/t/count/" + id,
         {{"Content-Type", json}, {"Content-Length", std::to_string(3 * MiB)}},
         "",
         413,
         "Failed to buffer the request body: length limit exceeded"},
        {"past the limit in chunks",
         "POST",
         "/t/count/" + id,
         {{"Content-Type", json}},
         json_string_of_size(2 * MiB + 1),
         413,
         "Failed to buffer the request body: length limit exceeded",
         true},
        {"bad id, wrong content type", "POST", "/t/count/nope", {{"Content-Type", "text/plain"}}, body, 400, bad_id},
        {"bad id, declared past the limit",
         "POST",
         "/t/count/nope",
         {{"Content-Type", json}, {"Content-Length", std::to_string(3 * MiB)}},
         "",
         400,
         bad_id},
        {"bad id, malformed JSON", "POST", "/t/count/nope", {{"Content-Type", json}}, "{", 400, bad_id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken inside the loop, so that each row is judged by its own single step.
        const int before = thing_entries().load();
        HttpClient client(test_port());
        HeaderList headers = bearer(token, c.headers);
        std::string sent = c.body;
        if (c.chunked) {
            headers.emplace_back("Transfer-Encoding", "chunked");
            // The 7-byte body goes out in chunks of 3, 3 and 1. The large one uses 102403 bytes a
            // chunk, so 2097153 bytes make 21 chunks and the limit falls inside the last one, not
            // on a chunk's edge.
            sent = chunked(sent, sent.size() > 1024 ? 100 * 1024 + 3 : 3);
        }
        const auto r = client.request(c.method, c.target, headers, sent);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
        // Holds for the refused rows too: the handler is entered, and its path or body reader then
        // throws.
        EXPECT_EQ(thing_entries().load(), before + 1);
    }
    // A session refused before the body: the handler is not entered at all.
    const int before = thing_entries().load();
    // The id and the body are both good, so the missing token is the only reason to refuse.
    EXPECT_EQ(HttpClient(test_port()).request("POST", "/t/count/" + id, {{"Content-Type", json}}, body).status, 401);
    EXPECT_EQ(thing_entries().load(), before);
}

TEST_F(HttpFrame, AJsonBodyNeedsAJsonContentType) {
    struct Case {
        std::optional<std::string> content_type;
        int status;
    };
    // What passes is application/json in whatever case, with or without parameters, and
    // application/ followed by a name that ends in +json. The name before the plus may not be
    // empty, text/json does not count, and a missing header is refused like a wrong one.
    const Case cases[] = {
        {"application/json", 200},
        {"Application/JSON; charset=utf-8", 200},
        {"application/problem+json", 200},
        {"application/vnd.tarvenel+json; v=1", 200},
        {"text/plain", 415},
        {"text/json", 415},
        {"application/jsonx", 415},
        {"application/+json", 415},
        {std::nullopt, 415},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type.value_or("no content type"));
        HttpClient client(test_port());
        HeaderList headers;
        if (c.content_type) headers.emplace_back("Content-Type", *c.content_type);
        // The same valid body in each row, so the status depends on the content type alone.
        const auto r = client.request("POST", "/t/json", headers, R"({"a":1})");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 415) {
            EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
        }
    }
}

TEST_F(HttpFrame, BodiesAreLimitedToTwoMebibytesExceptTheUpload) {
    // manage_store is needed by the backup upload and by /t/stream, which sits in the store group.
    const std::string token = sign_in({.grants = {"manage_store"}});
    const std::string too_large = "Failed to buffer the request body: length limit exceeded";
    struct Case {
        std::string name;
        bool api;  // the API's router, else the test handlers
        std::string method;
        std::string target;
        std::string body;
        bool chunked;
        int status;  // 0: anything but 413
        std::string answer = {};
    };
    // 2097152 bytes with the quotes counted: the largest body that is still accepted.
    const std::string exact = json_string_of_size(2 * MiB);
    // The limit is included: 2097152 bytes pass and 2097153 are refused, whether declared or sent
    // in chunks. Chunk framing does not count towards it. The streaming route takes 3 * 1048576 +
    // 7 = 3145735 bytes and reports each of them.
    const Case cases[] = {
        {"bill of exactly the limit", true, "POST", "/v1/bills", exact, false, 0},
        {"bill one byte over", true, "POST", "/v1/bills", json_string_of_size(2 * MiB + 1), false, 413, too_large},
        {"bill of 3 MiB", true, "POST", "/v1/bills", json_string_of_size(3 * MiB), false, 413, too_large},
        {"bill of 3 MiB in chunks", true, "POST", "/v1/bills", json_string_of_size(3 * MiB), true, 413, too_large},
        {"upload of 3 MiB", true, "PUT", "/v1/stores/S1/backups/x.dump/upload", std::string(3 * MiB, 'x'), false, 0},
        {"JSON of exactly the limit", false, "POST", "/t/size", exact, false, 200, R"({"bytes":2097152})"},
        {"JSON of exactly the limit in chunks", false, "POST", "/t/size", exact, true, 200, R"({"bytes":2097152})"},
        {"JSON one byte over in chunks", false, "POST", "/t/size", json_string_of_size(2 * MiB + 1), true, 413,
         too_large},
        {"raw of exactly the limit", false, "PUT", "/t/raw", std::string(2 * MiB, 'r'), false, 200,
         R"({"bytes":2097152})"},
        {"raw one byte over", false, "PUT", "/t/raw", std::string(2 * MiB + 1, 'r'), false, 413, too_large},
        {"stream of 3 MiB", false, "PUT", "/t/stream", std::string(3 * MiB + 7, 's'), false, 201,
         R"({"bytes":3145735})"},
        {"stream of 3 MiB in chunks", false, "PUT", "/t/stream", std::string(3 * MiB + 7, 's'), true, 201,
         R"({"bytes":3145735})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(c.api ? api_port() : test_port());
        HeaderList headers = bearer(token, {{"Content-Type", "application/json"}});
        std::string body = c.body;
        if (c.chunked) {
            headers.emplace_back("Transfer-Encoding", "chunked");
            // Chunks of 102403 bytes, an odd size, so that their edges do not line up with the
            // limit or with round buffer sizes.
            body = chunked(body, 100 * 1024 + 3);
        }
        const auto r = client.request(c.method, c.target, headers, body);
        // These rows ask whether the size was accepted. What the API then says about a bill that
        // is a bare string, or an upload to this store, is left open, and the connection checks
        // are skipped.
        if (c.status == 0) {
            EXPECT_NE(r.status, 413);
            continue;
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
        if (c.status == 413) {
            EXPECT_EQ(r.header("Content-Type"), TEXT);
            // The rest of the body is left unread, so the connection cannot carry another request;
            // the client is told so and then sees it close.
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(client.closed_by_peer());
        } else {
            // The whole body was read: the connection serves the next request.
            EXPECT_FALSE(r.header("Connection"));
            // A byte left over from the body would be read as the start of this request and spoil
            // it.
            EXPECT_EQ(client.get("/t/echo/next").status, 200);
        }
    }
}

TEST_F(HttpFrame, ContinueIsSentOnlyAfterTheSessionCheck) {
    // /t/stream is in the store group, so the session needs manage_store to get as far as the
    // body.
    const std::string token = sign_in({.grants = {"manage_store"}});
    const std::string body(512 * 1024, 'u');
    // Left without the closing empty line, so that each block below can end the head with or
    // without a token.
    const std::string head =
        "PUT /t/stream HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n";
    {
        HttpClient client(test_port());
        ASSERT_TRUE(client.send_raw(head + "Authorization: Bearer " + token + "\r\n\r\n"));
        // Nothing of the body has been sent yet, so this interim answer comes from the head alone.
        EXPECT_EQ(client.read_response().status, 100);
        ASSERT_TRUE(client.send_raw(body));
        const auto r = client.read_response();
        EXPECT_EQ(r.status, 201);
        // 512 * 1024 = 524288: the bytes sent after the interim answer all reached the handler.
        EXPECT_EQ(r.body, R"({"bytes":524288})");
    }
    {
        HttpClient client(test_port());
        ASSERT_TRUE(client.send_raw(head + "\r\n"));
        const auto r = client.read_response();
        // This is the first response on the connection, so no 100 came before the refusal.
        EXPECT_EQ(r.status, 401);
        // The announced 524288 bytes will not come, so the connection has no further use.
        EXPECT_TRUE(client.closed_by_peer());
    }
}

// One request to a test handler and the answer it must give; shared by the two tests of the input
// readers.
struct ReaderCase {
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
    int status;
    std::string answer;  // the whole body of the answer
};

TEST_F(HttpFrame, InputReadersRefuseInPlainText) {
    const std::string json = "application/json";
    const std::string id = "0190f3a4-7b2c-7def-8123-456789abcdef";
    // The columns in the messages can be counted off: {"b":"x"} ends at its ninth character, where
    // the missing field is noticed, and in {"a":1,"a":2} the second key closes at the tenth. A
    // percent sign without two hex digits stays as it is, while %FF decodes to a byte that is not
    // UTF-8 and is refused.
    const ReaderCase cases[] = {
        {"GET", "/t/uuid/" + id, {}, "", 200, R"({"id":")" + id + "\"}"},
        {"GET",
         "/t/uuid/" + id + "x",
         {},
         "",
         400,
         "Invalid URL: Cannot parse `id` with value `" + id + "x`: invalid value: string \"" + id +
             "x\", expected a UUID string"},
        {"GET", "/t/echo/AB%2F12", {}, "", 200, R"({"handler":"echo_value","value":"AB/12"})"},
        {"GET", "/t/echo/caf%C3%A9%20au%20lait", {}, "", 200, R"({"handler":"echo_value","value":"café au lait"})"},
        {"GET", "/t/echo/100%", {}, "", 200, R"({"handler":"echo_value","value":"100%"})"},
        {"GET", "/t/echo/%FF", {}, "", 400, "Invalid URL: Cannot parse `value`: invalid UTF-8 after percent-decoding"},
        {"GET", "/t/query?name=a%20b&other=1", {}, "", 200, R"({"name":"a b","limit":-1})"},
        {"GET", "/t/query?name=a&limit=5", {}, "", 200, R"({"name":"a","limit":5})"},
        {"GET", "/t/query?name=a&name=b", {}, "", 400, "Failed to deserialize query string: duplicate field `name`"},
        {"GET", "/t/query?limit=5", {}, "", 400, "Failed to deserialize query string: missing field `name`"},
        {"GET", "/t/query", {}, "", 400, "Failed to deserialize query string: missing field `name`"},
        {"POST", "/t/json", {{"Content-Type", json}}, R"({"b":null,"a":7,"x":[1]})", 200, R"({"a":7,"b":"-"})"},
        {"POST", "/t/json", {{"Content-Type", json}}, R"([8,"y"])", 200, R"({"a":8,"b":"y"})"},
        {"POST",
         "/t/json",
         {{"Content-Type", json}},
         R"({"b":"x"})",
         422,
         "Failed to deserialize the JSON body into the target type: missing field `a` at line 1 column 9"},
        {"POST",
         "/t/json",
         {{"Content-Type", json}},
         R"({"a":1,"a":2})",
         422,
         "Failed to deserialize the JSON body into the target type: duplicate field `a` at line 1 column 10"},
        {"POST",
         "/t/json",
         {{"Content-Type", "text/plain"}},
         R"({"a":1})",
         415,
         "Expected request with `Content-Type: application/json`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        HttpClient client(test_port());
        const auto r = client.request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
        // Success is JSON and every refusal in this table is plain text, unlike the errors a
        // handler throws as ApiError.
        EXPECT_EQ(r.header("Content-Type"), c.status == 200 ? "application/json" : TEXT);
    }
}

// Two PUT routes differ in their last segment, one literal and one a parameter, and "invoice" fits
// both.
TEST_F(HttpFrame, ALiteralSegmentWinsOverHTTP) {
    HttpClient client(test_port());
    auto r = client.request("PUT", "/v1/stores/S1/numbering/invoice");
    EXPECT_EQ(r.body, R"({"handler":"save_invoice_format"})");
    // Does not match the literal, so the route with the parameter takes it.
    r = client.request("PUT", "/v1/stores/S1/numbering/credit_note");
    EXPECT_EQ(r.body, R"({"handler":"save_number_format"})");
    // A bill number holding "/" as %2F stays one segment and is decoded for the handler only.
    r = client.get("/v1/bills/AB%2F12/returnable");
    EXPECT_EQ(r.body, R"({"handler":"get_returnable_lines","value":"AB/12"})");
    r = client.get("/v1/bills/AB%2F12");
    EXPECT_EQ(r.body, R"({"handler":"get_bill","value":"AB/12"})");
    // A bare slash divides the segments, and "12" is not "returnable", so no route fits. Decoding
    // the path before matching would make the %2F requests above end here too.
    EXPECT_EQ(client.get("/v1/bills/AB/12").status, 404);
}

TEST_F(HttpFrame, HandlerErrorsBecomeTheErrorBody) {
    // Set up before the requests, so that the lines they cause are in it.
    test::LogCapture log("tarvenel_store::error");
    HttpClient client(test_port());
    auto r = client.get("/t/fail/api");
    EXPECT_EQ(r.status, 404);
    // The message of an ApiError is meant for the client and is passed on as it is.
    EXPECT_EQ(r.body, R"({"error":"not_found","message":"store 'ABC' not found"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");

    // One answer for both of the failures below: the exception's own text stays out of the body
    // and is looked for in the log instead.
    const std::string database = R"({"error":"database","message":"the store server could not complete the request"})";
    r = client.get("/t/fail/db");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, database);
    EXPECT_TRUE(log.contains("ERROR database error: connection lost"));

    r = client.get("/t/fail/other");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, database);
    // The log line names the method and the route's handler name, not the path that was asked for.
    EXPECT_TRUE(log.contains("ERROR GET fail_other failed: something odd"));
    // None of it costs the connection.
    EXPECT_EQ(client.get("/t/echo/x").status, 200);
}

TEST_F(HttpFrame, AFileIsStreamedWithItsHeaders) {
    HttpClient client(test_port());
    const auto r = client.get("/t/file");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"download.dump\"");
    EXPECT_EQ(r.header("Content-Length"), "10000");
    ASSERT_EQ(r.body.size(), 10000u);
    // 27 letters, one past the alphabet, so the wrap from 'z' to 'a' is part of what is compared.
    EXPECT_EQ(r.body.substr(0, 27), "abcdefghijklmnopqrstuvwxyza");
    expect_cors(r, false);
    // The file's length is announced without its bytes, and the request that follows shows that
    // none of them slipped out.
    const auto head = client.request("HEAD", "/t/file");
    EXPECT_EQ(head.header("Content-Length"), "10000");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(client.get("/t/echo/after").status, 200);
}

TEST_F(HttpFrame, AKeptBodyIsSentWholeFromItsPieces) {
    HttpClient client(test_port());
    // What the five pieces must add up to, built apart from the handler's own cuts.
    const std::string whole = "[" + kept_text() + "]";
    for (int i = 0; i < 2; ++i) {  // the same kept pieces answer again on the same connection
        const auto r = client.get("/t/shared");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("ETag"), "\"kept\"");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(whole.size()));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, megabytes each,
        // when they differ; the sizes are printed in their place.
        EXPECT_TRUE(r.body == whole) << "the body differs, " << r.body.size() << " bytes of " << whole.size();
        expect_cors(r, false);
    }
    const auto head = client.request("HEAD", "/t/shared");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(client.get("/t/echo/after").status, 200);
}

// HTTP does not allow a Content-Length on a 204, so even "0" would be wrong here, unlike on the
// empty 404 and 405 answers.
TEST_F(HttpFrame, ANoContentAnswerCarriesNoLength) {
    HttpClient client(test_port());
    const auto r = client.request("DELETE", "/t/echo/x");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.header("X-Done"), "yes");
    EXPECT_FALSE(r.header("Content-Length"));
    EXPECT_FALSE(r.header("Content-Type"));
    expect_cors(r, false);
    // The client must not be left waiting for a body, and the connection stays in use.
    EXPECT_EQ(client.get("/t/echo/after").status, 200);
}

TEST_F(HttpFrame, ABodyNobodyReadsIsSkippedOnAKeptConnection) {
    HttpClient client(test_port());
    // The route takes no body, yet 5000 bytes come with the request. The server has to pass over
    // them, or the letters would be read as the next request line.
    auto r = client.request("POST", "/t/nobody", {}, std::string(5000, 'z'));
    EXPECT_EQ(r.status, 200);
    r = client.get("/t/echo/next");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"handler":"echo_value","value":"next"})");
    // Two requests sent at once are answered in order.
    ASSERT_TRUE(
        client.send_raw("GET /t/echo/one HTTP/1.1\r\nHost: x\r\n\r\nGET /t/echo/two HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Both requests may arrive in one read, so what follows the first must be kept for the second
    // and not dropped.
    EXPECT_EQ(client.read_response().body, R"({"handler":"echo_value","value":"one"})");
    EXPECT_EQ(client.read_response().body, R"({"handler":"echo_value","value":"two"})");
}

TEST_F(HttpFrame, AMalformedRequestIsRefusedAndTheConnectionClosed) {
    // A complete, valid request placed behind each unclear body. A server that guessed where the
    // body ends could answer it as the next one.
    const std::string smuggled = "GET /t/echo/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    // The framing rows are unclear in different ways: an encoding that does not end in chunked, a
    // length together with chunked, and two lengths that disagree. The first row is simply a
    // header line without a colon.
    const std::string cases[] = {
        "GET /v1/health HTTP/1.1\r\nBad Header\r\n\r\n",
        // A body whose end cannot be known: what follows it is never taken for a request.
        "POST /t/nobody HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
        "POST /t/nobody HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled,
        "POST /t/nobody HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled,
        "POST /t/nobody HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n" + smuggled,
    };
    for (const auto& raw : cases) {
        SCOPED_TRACE(raw);
        HttpClient client(test_port());
        ASSERT_TRUE(client.send_raw(raw));
        const auto r = client.read_response();
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.header("Connection"), "close");
        // The refusal comes before a route is found, yet it carries the Vary header like the other
        // answers.
        expect_cors(r, false);
        // Closing is what keeps the request behind the unclear body from being served.
        EXPECT_TRUE(client.closed_by_peer());
    }
}

// A database that cannot keep a text (a NUL, an encoding it cannot convert) refuses the request,
// not the server.
TEST_F(HttpFrame, ATextTheDatabaseCannotKeepIsTheRequestsFault) {
    HttpClient client(test_port());
    const auto r = client.get("/t/fail/text");
    // Compare fail_db, which throws the same type without an SQLSTATE and is answered with 500.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body,
              R"({"error":"bad_request","message":"the request holds a character that the store cannot keep"})");
}

TEST_F(HttpFrame, ReadersRefuseANulCharacter) {
    const std::string json = "application/json";
    const ReaderCase cases[] = {
        {"GET",
         "/t/echo/a%00b",
         {},
         "",
         400,
         "Invalid URL: Cannot parse `value`: a NUL character (U+0000) after percent-decoding"},
        {"GET",
         "/t/query?name=a%00b",
         {},
         "",
         400,
         "Failed to deserialize query string: name: invalid value: string \"a\\0b\", expected a string without NUL "
         "characters (U+0000)"},
        // A key the query does not name is ignored, NUL or not.
        {"GET", "/t/query?name=a&x%00=1", {}, "", 200, R"({"name":"a","limit":-1})"},
        {"POST",
         "/t/json",
         {{"Content-Type", json}},
         R"({"a":1,"b":"x\u0000"})",
         422,
         "Failed to deserialize the JSON body into the target type: b: invalid value: string \"x\\0\", expected a "
         "string without NUL characters (U+0000) at line 1 column 20"},
        {"POST",
         "/t/size",
         {{"Content-Type", json}},
         R"({"d":{"k":["\u0000"]}})",
         422,
         "Failed to deserialize the JSON body into the target type: d.k[0]: invalid value: string \"\\0\", expected "
         "a string without NUL characters (U+0000) at line 1 column 19"},
        {"POST",
         "/t/size",
         {{"Content-Type", json}},
         R"({"d":{"\u0000":1}})",
         422,
         "Failed to deserialize the JSON body into the target type: d: invalid value: string \"\\0\", expected a "
         "string without NUL characters (U+0000) at line 1 column 14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        HttpClient client(test_port());
        const auto r = client.request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
    }
}

// What the server answered on a connection that a peer abused: an answer, or a closed connection.
std::optional<int> answer_or_close(HttpClient& client, std::string_view raw) {
    // Folds three outcomes into an empty result: the send fails, the connection ends before an
    // answer, or the answer cannot be read. A server may close while the client is still sending,
    // so none of these is an error in itself.
    try {
        if (!client.send_raw(raw)) return std::nullopt;
        return client.read_response().status;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Adds the head for a chunked JSON body to the sign-in route. The caller writes the chunks itself,
// closing chunk and trailer included, because the tests need framing that the chunked helper would
// not produce.
std::string sign_in_chunked(std::string_view chunks) {
    return "POST /v1/auth/sign-in HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: "
           "chunked\r\n\r\n" +
           std::string(chunks);
}

TEST_F(HttpFrame, FramingAttacksAreRefusedWhileHealthAnswers) {
    // Grows by 8 bytes a line until it reaches 1048576, which makes 131072 fields: each is tiny,
    // and it is their sum that is too large.
    std::string small_fields;
    while (small_fields.size() < MiB) small_fields += "X-a: b\r\n";
    struct Case {
        std::string name;
        std::string raw;
    };
    // In each row the body proper is the two bytes {}, so what is excessive lies in the framing
    // around it: the trailer, the chunk extension or the digits of the size.
    const Case cases[] = {
        {"trailer value of 65,534 bytes",
         sign_in_chunked("2\r\n{}\r\n0\r\nX-T: " + std::string(65534, 'a') + "\r\n\r\n")},
        {"trailer name of 65,534 bytes", sign_in_chunked("2\r\n{}\r\n0\r\n" + std::string(65534, 'a') + ": v\r\n\r\n")},
        {"1 MB of small trailer fields", sign_in_chunked("2\r\n{}\r\n0\r\n" + small_fields + "\r\n")},
        {"1 MB chunk extension", sign_in_chunked("2;" + std::string(MiB, 'e') + "\r\n{}\r\n0\r\n\r\n")},
        {"a chunk extension past its bound", sign_in_chunked("2;" + std::string(6000, 'e') + "\r\n{}\r\n0\r\n\r\n")},
        {"1 MB of zeros before a chunk size", sign_in_chunked(std::string(MiB, '0') + "2\r\n{}\r\n0\r\n\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(api_port());
        const auto status = answer_or_close(client, c.raw);
        // Both outcomes are accepted, but if an answer does arrive it has to be 400.
        if (status) {
            EXPECT_EQ(*status, 400);
        }
        EXPECT_TRUE(client.closed_by_peer());
        // A new connection after each row, to show that the server still accepts and answers.
        HttpClient other(api_port());
        EXPECT_EQ(other.get("/v1/health").status, 200);
    }
    // A small trailer is still fine.
    HttpClient client(api_port());
    const auto status = answer_or_close(client, sign_in_chunked("2\r\n{}\r\n0\r\nX-T: v\r\n\r\n"));
    // 422 is the JSON reader's answer to {} without its fields, so the framing and the trailer
    // were accepted. An empty result would fail this comparison too.
    EXPECT_EQ(status, 422);
}

// A client that sends its body slowly holds a connection, never a thread of the blocking pool.
TEST_F(HttpFrame, SlowBodiesDoNotStopOtherRequests) {
    // One more than the pool has threads: if a pending body held a thread, these would use up the
    // whole pool. Taken from the default options, so it follows a change there.
    const std::size_t slow = Runtime::Options{}.blocking_threads + 1;
    // Holds the clients, and with them their connections, open until the end of the test.
    std::vector<std::unique_ptr<HttpClient>> trickling;
    for (std::size_t i = 0; i < slow; ++i) {
        auto client = std::make_unique<HttpClient>(api_port());
        // Announces 100 bytes and sends the first 5, {"sto, which leaves the server waiting for
        // the other 95.
        ASSERT_TRUE(client->send_raw(
            "POST /v1/auth/sign-in HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
            "100\r\n\r\n{\"sto"));
        trickling.push_back(std::move(client));
    }
    // Generous for a loaded machine; a stalled server would take the whole body timeout.
    const auto wait = std::chrono::seconds(5);
    HttpClient other(api_port());
    ASSERT_TRUE(other.send_raw("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waits with a bound before the read, so a stalled server fails the test here.
    ASSERT_TRUE(other.readable(wait));
    EXPECT_EQ(other.read_response().status, 200);
    const std::string sign_in = R"({"store_code":"NONE","identifier":"x","password":"1234"})";
    // Health takes no body, so a route that reads one is tried as well while the slow ones are
    // pending.
    ASSERT_TRUE(other.send_raw(
        "POST /v1/auth/sign-in HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(sign_in.size()) + "\r\n\r\n" + sign_in));
    ASSERT_TRUE(other.readable(wait));
    const auto r = other.read_response();
    // The store code belongs to no store of this suite, so a refusal in the 400s is expected; a
    // 500 would mean that the request was not handled properly.
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500);
    // The slow ones are still served once their bodies are whole.
    const std::string rest = "re_code\":\"NONE\"}";
    // The 16 characters of rest complete {"store_code":"NONE"}, and 100 - 5 - 16 = 79 spaces fill
    // up the announced length. JSON allows white space after the value.
    ASSERT_TRUE(trickling[0]->send_raw(rest + std::string(100 - 5 - rest.size(), ' ')));
    // The body was put together and parsed, and it is refused for the fields it lacks.
    EXPECT_EQ(trickling[0]->read_response().status, 422);
}

TEST_F(HttpFrame, ConnectionsAreCappedOldestIdleFirst) {
    auto& runtime = Runtime::shared();
    // Port 0 lets the system pick a free port. It is read from the listener on the next line,
    // before the listener is moved into the server.
    auto listener = http::bind_listener(runtime, "127.0.0.1", 0);
    const uint16_t port = http::local_port(*listener);
    // A server of its own, since a cap of three connections would get in the way of the other
    // tests.
    auto serving =
        http::serve_store(runtime, std::move(listener),
                          http::build_router(state(), TEST_ROUTES, &identity::require_session), {.max_connections = 3});
    {
        // Three kept-alive connections that wait for their next request: a fourth closes the oldest.
        std::vector<std::unique_ptr<HttpClient>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<HttpClient>(port));
            // The finished request both makes the connection idle and fixes the order of age:
            // idle[0] is the oldest.
            ASSERT_EQ(idle.back()->get("/t/echo/x").status, 200);
        }
        HttpClient fourth(port);
        // The newcomer is served although the cap was reached, because an idle connection can give
        // way to it.
        EXPECT_EQ(fourth.get("/t/echo/y").status, 200);
        EXPECT_TRUE(idle[0]->closed_by_peer());
        // The newest of the three stays open. The wait is short because it runs to its end when
        // all is well.
        EXPECT_FALSE(idle[2]->closed_by_peer(std::chrono::milliseconds(200)));
    }
    // Wait until the closed ones are gone from the count.
    std::this_thread::sleep_for(tarvenel::test::scaled(std::chrono::milliseconds(1000)));
    {
        // Three connections in the middle of a request: a fourth is closed at once, none of theirs.
        std::vector<std::unique_ptr<HttpClient>> busy;
        for (int i = 0; i < 3; ++i) {
            busy.push_back(std::make_unique<HttpClient>(port));
            // Two of four announced bytes: the request has begun and cannot be finished yet, so
            // the connection is not idle.
            ASSERT_TRUE(busy.back()->send_raw("PUT /t/raw HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab"));
        }
        // Gives the server time to accept the three and read their heads; a newcomer that came too
        // early could still find an idle one.
        std::this_thread::sleep_for(tarvenel::test::scaled(std::chrono::milliseconds(300)));
        HttpClient refused(port);
        // An empty result is wanted: the newcomer is closed without an HTTP answer.
        EXPECT_FALSE(answer_or_close(refused, "GET /t/echo/z HTTP/1.1\r\nHost: x\r\n\r\n"));
        for (auto& b : busy) {
            // The other two bytes complete each body, and the answers show that the refused
            // newcomer cost none of them its request.
            ASSERT_TRUE(b->send_raw("cd"));
            EXPECT_EQ(b->read_response().status, 200);
        }
    }
    serving->stop(std::chrono::seconds(5));
}

// A stop lets the request in flight finish, tells it that the connection closes, and takes no
// request after it.
TEST_F(HttpFrame, AStopAnswersTheRequestsInFlightFirst) {
    auto& runtime = Runtime::shared();
    auto listener = http::bind_listener(runtime, "127.0.0.1", 0);
    const uint16_t port = http::local_port(*listener);
    auto serving = http::serve_store(runtime, std::move(listener),
                                     http::build_router(state(), TEST_ROUTES, &identity::require_session));
    HttpClient waiting(port);
    // Leaves this connection idle, in contrast to the one below, which is halfway through a body.
    ASSERT_EQ(waiting.get("/t/echo/x").status, 200);
    HttpClient in_flight(port);
    ASSERT_TRUE(in_flight.send_raw("PUT /t/raw HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab"));
    // Lets the server take up the half-sent request before the stop begins; otherwise it might not
    // count as in flight.
    std::this_thread::sleep_for(tarvenel::test::scaled(std::chrono::milliseconds(200)));

    // stop blocks until the requests in flight are done, so it runs on another thread while this
    // one finishes the request. The future is declared after serving and so is destroyed first,
    // and its destructor waits for the call that uses serving.
    auto stopped = std::async(std::launch::async, [&] { serving->stop(std::chrono::seconds(10)); });
    // The idle connection has nothing to finish and is closed at once, while the stop is still
    // waiting.
    EXPECT_TRUE(waiting.closed_by_peer());
    // A timeout is the wanted result: the stop has not returned, because the body still lacks two
    // bytes.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_TRUE(in_flight.send_raw("cd"));
    const auto r = in_flight.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Connection"), "close");
    // With the last answer sent the stop returns well ahead of its ten seconds.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    HttpClient late(port);
    // The port no longer takes connections, so the client fails at connecting.
    EXPECT_THROW(late.connect(), std::system_error);
}

}  // namespace
}  // namespace tarvenel::store::http
