#pragma once
// A thin layer over the PostgreSQL client: a pool of connections, statements with text
// parameters, rows read by column name or position, and transactions that roll back unless
// committed. Only db*.cpp sees libpq.
//
// Services run their statements on a Database: the pool itself (the start, the nightly tasks,
// work handed to another thread), each statement on a connection of its own; or a request's
// RequestConnection (below), which keeps one connection for the request's run of statements.
// No state hides behind a thread: a statement runs on the handle it is given.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarvenel/base/date.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::db {

// A failed statement, connection or pool acquire. `sqlstate` and `constraint` come from the
// client's diagnostic fields (empty when the server gave none, e.g. a pool time-out).
class DbError : public std::runtime_error {
  public:
    DbError(std::string message, std::string sqlstate = {}, std::string constraint = {})
        : std::runtime_error(std::move(message)), sqlstate_(std::move(sqlstate)), constraint_(std::move(constraint)) {}
    const std::string& sqlstate() const { return sqlstate_; }
    const std::string& constraint() const { return constraint_; }
    bool is_unique_violation() const { return sqlstate_ == "23505"; }
    bool is_foreign_key_violation() const { return sqlstate_ == "23503"; }
    bool is_check_violation() const { return sqlstate_ == "23514"; }
    bool is_exclusion_violation() const { return sqlstate_ == "23P01"; }
    bool is_restrict_violation() const { return sqlstate_ == "23001"; }

  private:
    std::string sqlstate_;
    std::string constraint_;
};

// One statement parameter, sent as text (NULL when empty). Conversions cover the types the
// store uses; arrays are sent in PostgreSQL's array text form.
class Param {
  public:
    Param() = default;  // NULL
    Param(std::nullopt_t) {}
    Param(std::string v) : value_(std::move(v)) {}
    Param(std::string_view v) : value_(std::string(v)) {}
    Param(const char* v) : value_(std::string(v)) {}
    Param(int64_t v);
    Param(int32_t v);
    Param(uint32_t v);
    Param(bool v);
    Param(const Uuid& v);
    Param(Instant v);
    Param(CalendarDate v);  // "YYYY-MM-DD", for a $n::date
    Param(const nlohmann::json& v);
    Param(const nlohmann::ordered_json& v);
    Param(const std::vector<std::string>& v);
    Param(const std::vector<Uuid>& v);
    Param(const std::vector<int64_t>& v);
    template <class T>
    Param(const std::optional<T>& v) {
        if (v) *this = Param(*v);
    }
    const std::optional<std::string>& value() const { return value_; }

  private:
    std::optional<std::string> value_;
};

using Params = std::vector<Param>;

class Row {
  public:
    Row(std::shared_ptr<const void> result, int row) : result_(std::move(result)), row_(row) {}
    bool is_null(int col) const;
    bool is_null(std::string_view name) const { return is_null(column(name)); }
    int column(std::string_view name) const;  // throws DbError when the column is missing

    // Readers by position or name. Reading NULL into a non-optional type throws DbError.
    template <class T>
    T get(int col) const;
    template <class T>
    T get(std::string_view name) const {
        return get<T>(column(name));
    }
    std::string_view text(int col) const;

  private:
    std::shared_ptr<const void> result_;
    int row_;
};

class Result {
  public:
    explicit Result(std::shared_ptr<const void> result);
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    Row operator[](std::size_t i) const { return Row(result_, static_cast<int>(i)); }
    // A value read in place, for the few readers of many rows that each Row's share of the
    // result would slow down.
    bool is_null(std::size_t row, int col) const;
    std::string_view text(std::size_t row, int col) const;
    // Rows changed by an INSERT/UPDATE/DELETE without RETURNING.
    int64_t affected() const;

    class iterator {
      public:
        iterator(const Result* r, std::size_t i) : r_(r), i_(i) {}
        Row operator*() const { return (*r_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }

      private:
        const Result* r_;
        std::size_t i_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

  private:
    std::shared_ptr<const void> result_;
};

// Something statements run on: a pooled connection or a transaction.
class Executor {
  public:
    virtual ~Executor() = default;
    virtual Result query(std::string_view sql, const Params& params = {}) = 0;
    // At most one row; none when the statement gave none.
    std::optional<Row> query_opt(std::string_view sql, const Params& params = {});
    // Exactly one row, else DbError.
    Row query_one(std::string_view sql, const Params& params = {});
    int64_t execute(std::string_view sql, const Params& params = {}) { return query(sql, params).affected(); }
};

class Pool;
class Transaction;
struct PooledConnection;
struct Conn;

// What services run statements and transactions on: the pool, or one request's connection on it.
class Database : public Executor {
  public:
    // Several statements in one text, no parameters (simple protocol).
    virtual void batch(std::string_view sql) = 0;
    virtual Transaction begin() = 0;
    // Gives back a connection held idle between statements, so that none waits on a call outside
    // the process (the fiscal gateway, Google, a child program); the next statement takes one
    // again. The pool holds none between statements: there it does nothing.
    virtual void release() {}
};

// A transaction on one connection taken from the pool. Rolls back when dropped uncommitted; the
// connection goes back to the pool clean either way (or is discarded when it broke). Its BEGIN
// goes to the server with its first statement, in the same round trip.
class Transaction : public Executor {
  public:
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() override;
    Result query(std::string_view sql, const Params& params = {}) override;
    // The same with every value of the rows in the server's binary form, read by Result::text: a
    // uuid's 16 bytes, an integer's bytes in network order, a bool's one byte, a text's own bytes.
    // For reads of very many rows, which then neither write nor parse each value's text; Row::get
    // reads text forms only.
    Result query_binary(std::string_view sql, const Params& params = {});
    // Several statements in one text, no parameters (simple protocol): migrations.
    void batch(std::string_view sql);
    void commit();
    // The transaction's last statement and its commit, in one round trip: the statement's rows, or
    // its error (the transaction then stays open, to be rolled back).
    Result query_then_commit(std::string_view sql, const Params& params = {});
    // SAVEPOINT / ROLLBACK TO / RELEASE, for a statement whose failure is expected.
    void savepoint(std::string_view name);
    void rollback_to(std::string_view name);
    void release(std::string_view name);

  private:
    friend class Pool;
    friend class RequestConnection;
    explicit Transaction(std::unique_ptr<PooledConnection> conn);
    void begin_now();
    Result run(std::string_view sql, const Params& params, int format);
    std::unique_ptr<PooledConnection> conn_;
    bool begun_ = false;
    bool done_ = false;
};

struct PoolOptions {
    std::size_t max_connections = 8;
    std::chrono::milliseconds acquire_timeout{5000};
    std::chrono::seconds max_lifetime{30 * 60};
    std::chrono::seconds idle_timeout{10 * 60};
    bool test_before_acquire = true;
    // Called (on the requesting thread, without the pool's lock) whenever a new connection cannot
    // be made to a database that was reached before: the database may have died.
    std::function<void()> on_lost = {};
};

// Shared by copies: copying a Pool copies a handle to the same connections.
class Pool : public Database {
  public:
    // Opens the pool and establishes a first connection (throws DbError when it cannot).
    static Pool open(const std::string& url, PoolOptions options = {});
    Pool(const Pool&) = default;
    Pool& operator=(const Pool&) = default;
    ~Pool() override = default;

    // One statement on a pooled connection, outside any transaction.
    Result query(std::string_view sql, const Params& params = {}) override;
    // Several statements in one text on a pooled connection, no parameters.
    void batch(std::string_view sql) override;
    Transaction begin() override;
    // Every connection drops the statements it prepared before its next one: the schema changed
    // in a way the pool cannot see (a restore by an outside program). Batches, and statements
    // that create, alter or drop, do this themselves.
    void schema_changed();
    // Closes idle connections and refuses new acquires.
    void close();
    // Closes the idle connections; the pool stays open and makes new ones as they are needed.
    void drop_idle();
    std::size_t size() const;  // open connections
    const std::string& url() const;

    struct Inner;

  private:
    friend class RequestConnection;
    explicit Pool(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

// The one connection of a request, for the thread that runs the request. Its statements and
// transactions share one connection, taken at the first statement and given back by release()
// or when the request ends; so a request waits for the pool once, not once per statement. A
// statement or transaction while a transaction holds it takes a connection of its own from the
// pool. Work handed to another thread takes the Pool, never this.
class RequestConnection : public Database {
  public:
    explicit RequestConnection(const Pool& pool);
    ~RequestConnection() override;
    RequestConnection(const RequestConnection&) = delete;
    RequestConnection& operator=(const RequestConnection&) = delete;

    Result query(std::string_view sql, const Params& params = {}) override;
    void batch(std::string_view sql) override;
    Transaction begin() override;
    // A connection inside an open transaction stays with the transaction.
    void release() override;

  private:
    friend struct PooledConnection;
    // The connection for one statement, taken now when none is held (or the one held broke).
    Conn& held();
    std::shared_ptr<Pool::Inner> pool_;
    std::unique_ptr<Conn> held_;
    PooledConnection* lent_ = nullptr;
};

// A connection address for a child program: the address without its password (every user of
// the machine can read a program's arguments) and the password apart, for its environment.
struct ToolAddress {
    std::string url;
    std::optional<std::string> password;
};
ToolAddress split_password(const std::string& url);

// Column readers available through Row::get<T>.
extern template std::string Row::get<std::string>(int) const;
extern template std::optional<std::string> Row::get<std::optional<std::string>>(int) const;
extern template int64_t Row::get<int64_t>(int) const;
extern template std::optional<int64_t> Row::get<std::optional<int64_t>>(int) const;
extern template int32_t Row::get<int32_t>(int) const;
extern template std::optional<int32_t> Row::get<std::optional<int32_t>>(int) const;
extern template bool Row::get<bool>(int) const;
extern template std::optional<bool> Row::get<std::optional<bool>>(int) const;
extern template Uuid Row::get<Uuid>(int) const;
extern template std::optional<Uuid> Row::get<std::optional<Uuid>>(int) const;
extern template Instant Row::get<Instant>(int) const;
extern template std::optional<Instant> Row::get<std::optional<Instant>>(int) const;
// From to_char(x, 'YYYY-MM-DD'), which writes the same form whatever the session's DateStyle.
extern template CalendarDate Row::get<CalendarDate>(int) const;
extern template std::optional<CalendarDate> Row::get<std::optional<CalendarDate>>(int) const;
extern template nlohmann::json Row::get<nlohmann::json>(int) const;
extern template nlohmann::ordered_json Row::get<nlohmann::ordered_json>(int) const;
extern template std::vector<std::string> Row::get<std::vector<std::string>>(int) const;
extern template std::vector<Uuid> Row::get<std::vector<Uuid>>(int) const;

}  // namespace tarvenel::store::db
