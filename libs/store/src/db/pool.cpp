// Connections, the pool that hands them out, and transactions on one of them.

#include <fmt/format.h>
#include <libpq-fe.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "db/db.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::db {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TIMED_OUT = "pool timed out while waiting for an open connection";

std::string trimmed(const char* text) { return text ? unicode::trim(text) : std::string(); }

const PGresult* pg_result(const std::shared_ptr<const void>& p) { return static_cast<const PGresult*>(p.get()); }

std::shared_ptr<const void> own(PGresult* r) {
    return std::shared_ptr<const void>(r, [](const void* p) { PQclear(static_cast<PGresult*>(const_cast<void*>(p))); });
}

// The server could not get room on the disk of its data folder (disk_full: a table, an index or a
// sort's temporary file could not grow). Nothing partial is kept, the request answers the
// database failure, and the shop must learn why: one line a minute however many requests meet it,
// so the log does not take what room is left.
bool is_out_of_space(std::string_view sqlstate) { return sqlstate == "53100"; }

constexpr auto OUT_OF_SPACE_EVERY = std::chrono::minutes(1);

void report_out_of_space() {
    static std::mutex mutex;
    static std::optional<Instant> reported;
    const Instant at = now();
    {
        std::lock_guard lock(mutex);
        // A clock set back counts as time gone by, so it never silences the line for long.
        if (reported && at >= *reported && at - *reported < OUT_OF_SPACE_EVERY) return;
        reported = at;
    }
    log::logger("tarvenel_store::error")->error("the data folder's disk is full");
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
    if (is_out_of_space(sqlstate)) report_out_of_space();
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

// Statements a connection has prepared, by their text. Bounded, so that a caller that builds
// texts on the fly cannot grow it without end: past the bound, statements run unnamed.
constexpr std::size_t PREPARED_LIMIT = 512;

}  // namespace

// Not in the anonymous namespace: it types a member of Conn, which db.hpp declares for every file.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Conn {
    PGconn* pg = nullptr;
    Clock::time_point created = Clock::now();
    Clock::time_point last_used = Clock::now();
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> prepared;
    // The pool's schema epoch the statements above were prepared under.
    std::uint64_t epoch = 0;
    // Names are never reused on one connection, so one forgotten in a transaction (where it
    // cannot be deallocated) never meets its successor.
    std::uint64_t next_name = 0;
    explicit Conn(PGconn* p) : pg(p) {}
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() {
        if (pg) PQfinish(pg);
    }
};

namespace {

std::unique_ptr<Conn> connect(const std::string& url) {
    // The connect limit comes before the url, so that a url that names its own wins (a slow
    // machine's tests stretch it); the settings after the url win over anything it carries.
    const char* keys[] = {"connect_timeout", "dbname",  "client_encoding",
                          "options",         "fallback_application_name", nullptr};
    const char* values[] = {"10", url.c_str(), "UTF8", "-c TimeZone=UTC", "tarvenel", nullptr};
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

std::vector<const char*> text_values(const Params& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // libpq sends text parameters as C strings: a NUL would silently cut the value short.
        if (p.value() && p.value()->find('\0') != std::string::npos) {
            throw DbError("a statement parameter holds a NUL character", "22021");
        }
        values.push_back(p.value() ? p.value()->c_str() : nullptr);
    }
    return values;
}

bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return text.size() == word.size() || !((text[word.size()] >= 'a' && text[word.size()] <= 'z') ||
                                           (text[word.size()] >= 'A' && text[word.size()] <= 'Z'));
}

std::string_view first_word(std::string_view sql) {
    const auto start = sql.find_first_not_of(" \t\r\n(");
    return start == std::string_view::npos ? std::string_view{} : sql.substr(start);
}

// Statements worth preparing: the ones that read and write rows, run again and again.
bool is_data_statement(std::string_view sql) {
    const auto text = first_word(sql);
    for (std::string_view w : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "VALUES"}) {
        if (starts_with_word(text, w)) return true;
    }
    return false;
}

// Statements that change what a prepared statement was planned against.
bool may_change_schema(std::string_view sql) {
    const auto text = first_word(sql);
    for (std::string_view w : {"CREATE", "ALTER", "DROP", "COMMENT", "GRANT", "REVOKE", "REINDEX"}) {
        if (starts_with_word(text, w)) return true;
    }
    return false;
}

// Forgets what the connection prepared; deallocates it too when no transaction is open (in one,
// a failed statement would make DEALLOCATE fail as well).
void forget_prepared(Conn& conn) {
    if (conn.prepared.empty()) return;
    if (PQtransactionStatus(conn.pg) == PQTRANS_IDLE) PQclear(PQexec(conn.pg, "DEALLOCATE ALL"));
    conn.prepared.clear();
}

std::string sqlstate_of(const PGresult* r) {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

// A statement prepared under a schema that has changed since: its plan cannot give the new row
// type (0A000), or the name is gone (26000, after DISCARD ALL).
bool is_stale_plan(const PGresult* r) {
    const std::string state = sqlstate_of(r);
    return state == "0A000" || state == "26000";
}

}  // namespace

struct SchemaEpoch {
    std::atomic<std::uint64_t> value{0};
};

namespace {

// What the connection prepared under an earlier schema is forgotten.
void catch_up_with_schema(Conn& conn, SchemaEpoch& schema) {
    const std::uint64_t epoch = schema.value.load(std::memory_order_acquire);
    if (conn.epoch != epoch) {
        forget_prepared(conn);
        conn.epoch = epoch;
    }
}

// `format` is the rows' form: 0 for text, 1 for binary.
Result exec_params(Conn& conn, SchemaEpoch& schema, std::string_view sql, const Params& params, int format = 0) {
    PGconn* pg = conn.pg;
    const auto values = text_values(params);
    const int count = static_cast<int>(values.size());
    catch_up_with_schema(conn, schema);
    if (!is_data_statement(sql)) {
        std::string text(sql);
        auto result = checked(PQexecParams(pg, text.c_str(), count, nullptr, values.data(), nullptr, nullptr, format), pg);
        if (may_change_schema(sql)) schema.value.fetch_add(1, std::memory_order_acq_rel);
        return result;
    }
    auto found = conn.prepared.find(sql);
    if (found == conn.prepared.end()) {
        if (conn.prepared.size() >= PREPARED_LIMIT) {
            std::string text(sql);
            return checked(PQexecParams(pg, text.c_str(), count, nullptr, values.data(), nullptr, nullptr, format), pg);
        }
        std::string name = fmt::format("tarvenel_{}", conn.next_name++);
        std::string text(sql);
        exec_raw(PQprepare(pg, name.c_str(), text.c_str(), 0, nullptr), pg);
        found = conn.prepared.emplace(std::move(text), std::move(name)).first;
    }
    PGresult* r = PQexecPrepared(pg, found->second.c_str(), count, values.data(), nullptr, nullptr, format);
    if (r && PQresultStatus(r) == PGRES_FATAL_ERROR && is_stale_plan(r) && PQtransactionStatus(pg) == PQTRANS_IDLE) {
        // Outside a transaction nothing was lost: prepare the text afresh and run it once more.
        PQclear(r);
        const std::string name = found->second;
        conn.prepared.erase(found);
        PQclear(PQexec(pg, fmt::format("DEALLOCATE {}", name).c_str()));
        std::string text(sql);
        std::string fresh = fmt::format("tarvenel_{}", conn.next_name++);
        exec_raw(PQprepare(pg, fresh.c_str(), text.c_str(), 0, nullptr), pg);
        found = conn.prepared.emplace(std::move(text), std::move(fresh)).first;
        r = PQexecPrepared(pg, found->second.c_str(), count, values.data(), nullptr, nullptr, format);
    }
    return checked(r, pg);
}

// One statement of a transaction sent together with the transaction's BEGIN before it (`begin`)
// and its COMMIT after it (`commit`), so that all of it costs one round trip to the server. A
// statement that fails skips the COMMIT; its error is thrown once every answer is read.
Result exec_pipelined(Conn& conn, SchemaEpoch& schema, bool begin, std::string_view sql, const Params& params,
                      int format, bool commit) {
    PGconn* pg = conn.pg;
    const auto values = text_values(params);
    const int count = static_cast<int>(values.size());
    catch_up_with_schema(conn, schema);
    const std::string text(sql);
    const bool data = is_data_statement(sql);
    auto found = data ? conn.prepared.find(sql) : conn.prepared.end();
    std::string name;  // a statement prepared in this round trip, kept once the server took it
    if (data && found == conn.prepared.end() && conn.prepared.size() < PREPARED_LIMIT) {
        name = fmt::format("tarvenel_{}", conn.next_name++);
    }
    if (PQenterPipelineMode(pg) != 1) throw error_from(nullptr, pg);
    bool sent = !begin || PQsendQueryParams(pg, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    if (sent && !name.empty()) sent = PQsendPrepare(pg, name.c_str(), text.c_str(), 0, nullptr) == 1;
    if (sent) {
        const char* prepared = !name.empty() ? name.c_str() : found != conn.prepared.end() ? found->second.c_str() : nullptr;
        sent = prepared ? PQsendQueryPrepared(pg, prepared, count, values.data(), nullptr, nullptr, format) == 1
                        : PQsendQueryParams(pg, text.c_str(), count, nullptr, values.data(), nullptr, nullptr, format) == 1;
    }
    if (sent && commit) sent = PQsendQueryParams(pg, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    if (sent) sent = PQpipelineSync(pg) == 1;
    if (!sent) {
        // Nothing can be told apart on a connection that failed to send: the pool drops it.
        DbError failed = error_from(nullptr, pg);
        PQexitPipelineMode(pg);
        throw failed;
    }

    // The answers in order: BEGIN's, the PREPARE's, the statement's, COMMIT's, each ended by a
    // null; then the sync's.
    const int prepare_at = name.empty() ? -1 : (begin ? 1 : 0);
    const int statement_at = (begin ? 1 : 0) + (name.empty() ? 0 : 1);
    const int commit_at = commit ? statement_at + 1 : -1;
    const int answers = statement_at + 1 + (commit ? 1 : 0);
    std::optional<DbError> failed;
    std::shared_ptr<const void> result;
    bool prepared = false;
    for (int at = 0; at <= answers; ++at) {
        PGresult* r = PQgetResult(pg);
        if (!r) {
            failed.emplace(error_from(nullptr, pg));
            break;
        }
        auto owned = own(r);
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) break;
        PQclear(PQgetResult(pg));
        if (status == PGRES_PIPELINE_ABORTED) continue;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
            if (!failed) failed.emplace(error_from(r, pg));
            continue;
        }
        if (at == prepare_at) prepared = true;
        if (at == statement_at) result = std::move(owned);
        // COMMIT of a transaction in which a statement failed answers ROLLBACK, not an error.
        if (at == commit_at && std::string_view(PQcmdStatus(r)) == "ROLLBACK" && !failed) {
            failed.emplace("the transaction was rolled back because a statement in it failed", "25P02");
        }
    }
    if (PQexitPipelineMode(pg) != 1 && !failed) failed.emplace(error_from(nullptr, pg));
    if (prepared) conn.prepared.emplace(text, name);
    if (failed) throw std::move(*failed);
    if (!data && may_change_schema(sql)) schema.value.fetch_add(1, std::memory_order_acq_rel);
    return Result(result);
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
    // Moved on whenever the schema may have changed: each connection then drops what it prepared
    // before its next statement.
    SchemaEpoch schema;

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
    // The request it was lent from: it goes back there, not to the pool, when this ends.
    RequestConnection* home = nullptr;
    PooledConnection(std::shared_ptr<Pool::Inner> p, std::unique_ptr<Conn> c, RequestConnection* h = nullptr)
        : pool(std::move(p)), conn(std::move(c)), home(h) {}
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection() {
        if (home) {
            home->lent_ = nullptr;
            home->held_ = std::move(conn);
        } else if (conn) {
            pool->give_back(std::move(conn));
        }
    }
    PGconn* pg() const { return conn->pg; }
};

namespace {

// A batch is where schema changes come from (migrations, emptying the database).
void run_batch(Conn& conn, SchemaEpoch& schema, std::string_view sql) {
    struct Moved {
        SchemaEpoch& schema;
        ~Moved() { schema.value.fetch_add(1, std::memory_order_acq_rel); }
    } moved{schema};
    exec_simple(conn.pg, sql);
}

}  // namespace

// ---- RequestConnection ---------------------------------------------------------------------------

RequestConnection::RequestConnection(const Pool& pool) : pool_(pool.inner_) {}

RequestConnection::~RequestConnection() {
    if (lent_) lent_->home = nullptr;  // a transaction that outlives the request ends on the pool
    if (held_) pool_->give_back(std::move(held_));
}

void RequestConnection::release() {
    if (held_) pool_->give_back(std::move(held_));
}

Conn& RequestConnection::held() {
    if (held_ && PQstatus(held_->pg) != CONNECTION_OK) pool_->give_back(std::move(held_));
    if (!held_) held_ = pool_->acquire();
    return *held_;
}

Result RequestConnection::query(std::string_view sql, const Params& params) {
    if (lent_) return Pool(pool_).query(sql, params);
    return exec_params(held(), pool_->schema, sql, params);
}

void RequestConnection::batch(std::string_view sql) {
    if (lent_) return Pool(pool_).batch(sql);
    run_batch(held(), pool_->schema, sql);
}

Transaction RequestConnection::begin() {
    if (lent_) return Pool(pool_).begin();
    held();
    auto lease = std::make_unique<PooledConnection>(pool_, std::move(held_), this);
    lent_ = lease.get();
    return Transaction(std::move(lease));
}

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
        const bool was_connected = connected_once;
        const bool report = connected_once && !std::exchange(unreachable, true);
        lock.unlock();
        if (report) log::logger("tarvenel_store::error")->error("the database cannot be reached: {}", e.what());
        if (was_connected && options.on_lost) options.on_lost();
        throw;
    }
}

void Pool::Inner::give_back(std::unique_ptr<Conn> conn) {
    auto now = Clock::now();
    bool keep = PQstatus(conn->pg) == CONNECTION_OK && PQtransactionStatus(conn->pg) == PQTRANS_IDLE;
    conn->last_used = now;
    {
        std::lock_guard lock(mutex);
        if (keep && !closed && !expired(*conn, now)) {
            idle.push_back(std::move(conn));
        } else {
            --open;
        }
    }
    // Closed outside the lock; and the waiter woken after it, so that it does not wake only to
    // wait for the lock this thread still holds.
    conn.reset();
    available.notify_one();
}

// ---- Transaction ---------------------------------------------------------------------------------

Transaction::Transaction(std::unique_ptr<PooledConnection> conn) : conn_(std::move(conn)) {}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::move(other.conn_)), begun_(other.begun_), done_(other.done_) {
    other.done_ = true;
}

Transaction::~Transaction() {
    if (conn_ && begun_ && !done_ && PQstatus(conn_->pg()) == CONNECTION_OK) {
        // A failed rollback leaves the connection outside the idle state, so the pool drops it.
        PQclear(PQexec(conn_->pg(), "ROLLBACK"));
    }
}

// For what cannot be sent with the BEGIN in one round trip.
void Transaction::begin_now() {
    if (begun_) return;
    exec_simple(conn_->pg(), "BEGIN");
    begun_ = true;
}

namespace {

// Whether the server holds a transaction open on the connection (the BEGIN sent with a statement
// may have run even where the statement failed).
bool in_transaction(PGconn* pg) {
    const auto status = PQtransactionStatus(pg);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

}  // namespace

Result Transaction::query(std::string_view sql, const Params& params) { return run(sql, params, 0); }

Result Transaction::query_binary(std::string_view sql, const Params& params) { return run(sql, params, 1); }

Result Transaction::run(std::string_view sql, const Params& params, int format) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    if (begun_) return exec_params(*conn_->conn, conn_->pool->schema, sql, params, format);
    try {
        auto result = exec_pipelined(*conn_->conn, conn_->pool->schema, true, sql, params, format, false);
        begun_ = true;
        return result;
    } catch (...) {
        begun_ = in_transaction(conn_->pg());
        throw;
    }
}

void Transaction::batch(std::string_view sql) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    begin_now();
    exec_simple(conn_->pg(), sql);
    conn_->pool->schema.value.fetch_add(1, std::memory_order_acq_rel);
}

void Transaction::commit() {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    done_ = true;
    // The connection goes back to the pool as soon as the transaction has ended, whatever the
    // outcome.
    auto lease = std::move(conn_);
    // Nothing was sent: there is nothing to commit.
    if (!begun_) return;
    auto r = exec_raw(PQexec(lease->pg(), "COMMIT"), lease->pg());
    // COMMIT of a transaction in which a statement failed answers ROLLBACK, not an error.
    if (std::string_view(PQcmdStatus(const_cast<PGresult*>(pg_result(r)))) == "ROLLBACK") {
        throw DbError("the transaction was rolled back because a statement in it failed", "25P02");
    }
}

Result Transaction::query_then_commit(std::string_view sql, const Params& params) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    try {
        auto result = exec_pipelined(*conn_->conn, conn_->pool->schema, !begun_, sql, params, 0, true);
        done_ = true;
        conn_.reset();
        return result;
    } catch (...) {
        begun_ = in_transaction(conn_->pg());
        // A COMMIT that answered ROLLBACK ended the transaction as surely as one that worked.
        if (!begun_) {
            done_ = true;
            conn_.reset();
        }
        throw;
    }
}

void Transaction::savepoint(std::string_view name) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    begin_now();
    if (!is_identifier(name)) throw DbError(fmt::format("not a savepoint name: {}", name));
    exec_simple(conn_->pg(), fmt::format("SAVEPOINT {}", name));
}

void Transaction::rollback_to(std::string_view name) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    begin_now();
    if (!is_identifier(name)) throw DbError(fmt::format("not a savepoint name: {}", name));
    exec_simple(conn_->pg(), fmt::format("ROLLBACK TO SAVEPOINT {}", name));
}

void Transaction::release(std::string_view name) {
    if (done_ || !conn_) throw DbError("the transaction has already ended");
    begin_now();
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
    return exec_params(*lease.conn, inner_->schema, sql, params);
}

void Pool::batch(std::string_view sql) {
    PooledConnection lease(inner_, inner_->acquire());
    run_batch(*lease.conn, inner_->schema, sql);
}

Transaction Pool::begin() { return Transaction(std::make_unique<PooledConnection>(inner_, inner_->acquire())); }

void Pool::schema_changed() { inner_->schema.value.fetch_add(1, std::memory_order_acq_rel); }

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
