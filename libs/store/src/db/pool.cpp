// Connections, the pool that hands them out, and transactions on one of them.

#include <fmt/format.h>
#include <libpq-fe.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "db/db.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/money/unicode.hpp"

namespace tarvenel::store::db {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TIMED_OUT = "pool timed out while waiting for an open connection";

std::string trimmed(const char* text) { return text ? unicode::trim(text) : std::string(); }

const PGresult* as_result(const std::shared_ptr<const void>& p) { return static_cast<const PGresult*>(p.get()); }

std::shared_ptr<const void> own(PGresult* r) {
    return std::shared_ptr<const void>(r, [](const void* p) { PQclear(static_cast<PGresult*>(const_cast<void*>(p))); });
}

DbError error_from(const PGresult* r, PGconn* pg) {
    std::string message;
    std::string sqlstate;
    std::string constraint;
    if (r) {
        message = trimmed(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
        if (message.empty()) message = trimmed(PQresultErrorMessage(r));
        if (const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE)) sqlstate = s;
        if (const char* c = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME)) constraint = c;
    }
    if (message.empty()) message = trimmed(PQerrorMessage(pg));
    if (message.empty()) message = "the database connection failed";
    return DbError(std::move(message), std::move(sqlstate), std::move(constraint));
}

// Server notices (NOTICE, WARNING, ...) belong to the client library's own log target.
void on_notice(void*, const PGresult* r) {
    auto log = log::logger(log::DB_CLIENT_TARGET);
    std::string text = trimmed(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
    if (text.empty()) text = trimmed(PQresultErrorMessage(r));
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && std::string_view(severity) == "WARNING") {
        log->warn("{}", text);
    } else {
        log->info("{}", text);
    }
}

struct Conn {
    PGconn* pg = nullptr;
    Clock::time_point created = Clock::now();
    Clock::time_point last_used = Clock::now();
    explicit Conn(PGconn* p) : pg(p) {}
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() {
        if (pg) PQfinish(pg);
    }
};

std::unique_ptr<Conn> connect(const std::string& url) {
    // The url comes first so that the settings after it win over anything it carries.
    const char* keys[] = {"dbname",          "client_encoding",           "options",
                          "connect_timeout", "fallback_application_name", nullptr};
    const char* values[] = {url.c_str(), "UTF8", "-c TimeZone=UTC", "10", "tarvenel", nullptr};
    PGconn* pg = PQconnectdbParams(keys, values, 1);
    if (!pg) throw DbError("out of memory while connecting to the database");
    auto conn = std::make_unique<Conn>(pg);
    if (PQstatus(pg) != CONNECTION_OK) throw DbError(trimmed(PQerrorMessage(pg)));
    PQsetNoticeReceiver(pg, on_notice, nullptr);
    return conn;
}

// Cheap: no round trip. Reads what the server may have sent unasked (a termination notice and
// the end of the stream) and looks at the state libpq then reports.
bool healthy(PGconn* pg) {
    for (int i = 0; i < 2; ++i) {
        if (PQstatus(pg) != CONNECTION_OK || PQtransactionStatus(pg) != PQTRANS_IDLE) return false;
        if (!PQconsumeInput(pg)) return false;
        while (PGnotify* n = PQnotifies(pg)) PQfreemem(n);
    }
    return PQstatus(pg) == CONNECTION_OK && PQtransactionStatus(pg) == PQTRANS_IDLE;
}

std::shared_ptr<const void> exec_raw(PGresult* r, PGconn* pg) {
    if (!r) throw error_from(nullptr, pg);
    auto owned = own(r);
    switch (PQresultStatus(r)) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
        case PGRES_EMPTY_QUERY:
            return owned;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
            throw DbError("COPY is not supported on this connection");
        default:
            throw error_from(r, pg);
    }
}

Result checked(PGresult* r, PGconn* pg) { return Result(exec_raw(r, pg)); }

Result exec_params(PGconn* pg, std::string_view sql, const Params& params) {
    std::string text(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // libpq sends text parameters as C strings: a NUL would silently cut the value short.
        if (p.value() && p.value()->find('\0') != std::string::npos) {
            throw DbError("a statement parameter holds a NUL character", "22021");
        }
        values.push_back(p.value() ? p.value()->c_str() : nullptr);
    }
    return checked(
        PQexecParams(pg, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
        pg);
}

Result exec_simple(PGconn* pg, std::string_view sql) {
    std::string text(sql);
    return checked(PQexec(pg, text.c_str()), pg);
}

bool is_identifier(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return !(name[0] >= '0' && name[0] <= '9');
}

}  // namespace

struct Pool::Inner : std::enable_shared_from_this<Pool::Inner> {
    std::string url;
    PoolOptions options;
    std::mutex mutex;
    std::condition_variable available;
    std::deque<std::unique_ptr<Conn>> idle;
    std::size_t open = 0;
    bool closed = false;
    // Whether a connection was ever made, and whether the last attempt failed: the loss of the
    // database is logged once, not with every request that runs into it.
    bool connected_once = false;
    bool unreachable = false;

    std::unique_ptr<Conn> connect_new();

    bool expired(const Conn& c, Clock::time_point now) const {
        if (options.max_lifetime.count() > 0 && now - c.created >= options.max_lifetime) return true;
        return options.idle_timeout.count() > 0 && now - c.last_used >= options.idle_timeout;
    }

    std::unique_ptr<Conn> acquire();
    void give_back(std::unique_ptr<Conn> conn);
};

struct PooledConnection {
    std::shared_ptr<Pool::Inner> pool;
    std::unique_ptr<Conn> conn;
    PooledConnection(std::shared_ptr<Pool::Inner> p, std::unique_ptr<Conn> c)
        : pool(std::move(p)), conn(std::move(c)) {}
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection() {
        if (conn) pool->give_back(std::move(conn));
    }
    PGconn* pg() const { return conn->pg; }
};

std::unique_ptr<Conn> Pool::Inner::acquire() {
    const auto deadline = Clock::now() + options.acquire_timeout;
    std::unique_lock lock(mutex);
    while (true) {
        if (closed) throw DbError("the connection pool is closed");
        while (!idle.empty()) {
            auto conn = std::move(idle.back());
            idle.pop_back();
            if (expired(*conn, Clock::now())) {
                --open;
                lock.unlock();
                conn.reset();
                lock.lock();
                continue;
            }
            lock.unlock();
            if (!options.test_before_acquire || healthy(conn->pg)) return conn;
            conn.reset();
            lock.lock();
            --open;
        }
        if (open < options.max_connections) {
            ++open;
            lock.unlock();
            try {
                return connect_new();
            } catch (...) {
                lock.lock();
                --open;
                available.notify_one();
                throw;
            }
        }
        if (available.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty() &&
            open >= options.max_connections) {
            throw DbError(std::string(TIMED_OUT));
        }
    }
}

std::unique_ptr<Conn> Pool::Inner::connect_new() {
    try {
        auto conn = connect(url);
        std::unique_lock lock(mutex);
        const bool was_unreachable = std::exchange(unreachable, false);
        connected_once = true;
        lock.unlock();
        if (was_unreachable) log::logger("tarvenel_store::error")->info("the database can be reached again");
        return conn;
    } catch (const DbError& e) {
        std::unique_lock lock(mutex);
        const bool report = connected_once && !std::exchange(unreachable, true);
        lock.unlock();
        if (report) log::logger("tarvenel_store::error")->error("the database cannot be reached: {}", e.what());
        throw;
    }
}

void Pool::Inner::give_back(std::unique_ptr<Conn> conn) {
    auto now = Clock::now();
    bool keep = PQstatus(conn->pg) == CONNECTION_OK && PQtransactionStatus(conn->pg) == PQTRANS_IDLE;
    conn->last_used = now;
    std::unique_lock lock(mutex);
    if (keep && !closed && !expired(*conn, now)) {
        idle.push_back(std::move(conn));
    } else {
        --open;
        lock.unlock();
        conn.reset();
        lock.lock();
    }
    available.notify_one();
}

// ---- Transaction ---------------------------------------------------------------------------------

Transaction::Transaction(std::unique_ptr<PooledConnection> conn) : conn_(std::move(conn)) {}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::move(other.conn_)), done_(other.done_) {
    other.done_ = true;
}

Transaction::~Transaction() {
    if (conn_ && !done_ && PQstatus(conn_->pg()) == CONNECTION_OK) {
        // A failed rollback leaves the connection outside the idle state, so the pool drops it.
        PQclear(PQexec(conn_->pg(), "ROLLBACK"));
    }
}

Result Transaction::query(std::string_view sql, const Params& params) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    return exec_params(conn_->pg(), sql, params);
}

void Transaction::batch(std::string_view sql) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    exec_simple(conn_->pg(), sql);
}

void Transaction::commit() {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    done_ = true;
    // The connection goes back to the pool as soon as the transaction has ended, whatever the
    // outcome.
    auto lease = std::move(conn_);
    auto r = exec_raw(PQexec(lease->pg(), "COMMIT"), lease->pg());
    // COMMIT of a transaction in which a statement failed answers ROLLBACK, not an error.
    if (std::string_view(PQcmdStatus(const_cast<PGresult*>(as_result(r)))) == "ROLLBACK") {
        throw DbError("the transaction was rolled back because a statement in it failed", "25P02");
    }
}

void Transaction::savepoint(std::string_view name) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    if (!is_identifier(name)) throw DbError(fmt::format("not a savepoint name: {}", name));
    exec_simple(conn_->pg(), fmt::format("SAVEPOINT {}", name));
}

void Transaction::rollback_to(std::string_view name) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    if (!is_identifier(name)) throw DbError(fmt::format("not a savepoint name: {}", name));
    exec_simple(conn_->pg(), fmt::format("ROLLBACK TO SAVEPOINT {}", name));
}

void Transaction::release(std::string_view name) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    if (!is_identifier(name)) throw DbError(fmt::format("not a savepoint name: {}", name));
    exec_simple(conn_->pg(), fmt::format("RELEASE SAVEPOINT {}", name));
}

// ---- Pool ----------------------------------------------------------------------------------------

Pool Pool::open(const std::string& url, PoolOptions options) {
    auto inner = std::make_shared<Inner>();
    inner->url = url;
    inner->options = options;
    if (inner->options.max_connections == 0) inner->options.max_connections = 1;
    Pool pool(inner);
    // Opening establishes a first connection, so a wrong address fails here and not later.
    PooledConnection first(inner, inner->acquire());
    return pool;
}

Result Pool::query(std::string_view sql, const Params& params) {
    PooledConnection lease(inner_, inner_->acquire());
    return exec_params(lease.pg(), sql, params);
}

void Pool::batch(std::string_view sql) {
    PooledConnection lease(inner_, inner_->acquire());
    exec_simple(lease.pg(), sql);
}

Transaction Pool::begin() {
    auto lease = std::make_unique<PooledConnection>(inner_, inner_->acquire());
    exec_simple(lease->pg(), "BEGIN");
    return Transaction(std::move(lease));
}

void Pool::close() {
    std::deque<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(inner_->mutex);
        inner_->closed = true;
        idle.swap(inner_->idle);
        inner_->open -= idle.size();
    }
    inner_->available.notify_all();
}

void Pool::drop_idle() {
    std::deque<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(inner_->mutex);
        idle.swap(inner_->idle);
        inner_->open -= idle.size();
    }
    inner_->available.notify_all();
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit(text[i + 1]);
            const int lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

ToolAddress split_password(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {url, std::nullopt};
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find_first_of("/?", start);
    const std::string_view authority =
        std::string_view(url).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return {url, std::nullopt};
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) return {url, std::nullopt};
    std::string without = url.substr(0, start);
    without += userinfo.substr(0, colon);
    without += url.substr(start + at);
    return {std::move(without), percent_decode(userinfo.substr(colon + 1))};
}

std::size_t Pool::size() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->open;
}

const std::string& Pool::url() const { return inner_->url; }

}  // namespace tarvenel::store::db
