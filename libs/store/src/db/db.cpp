/*
 * Runs SQL over libpq through a bounded pool of connections. A call on the pool leases a
 * connection, sends its parameters as text, checks the result and gives the connection back; a
 * transaction keeps one lease from BEGIN until it ends. Results stay in libpq's own memory, and
 * rows convert their text to C++ types only when a column is read. The pool's counters and idle
 * list are shared between threads under one mutex, which is released around network work. Failures
 * of the database surface as DbError.
 */
#include "db/db.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "tarvenel/base/log.hpp"
#include "tarvenel/money/unicode.hpp"

namespace tarvenel::store::db {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TIMED_OUT = "pool timed out while waiting for an open connection";

std::string trimmed(const char* text) { return text ? unicode::trim(text) : std::string(); }

const PGresult* as_result(const std::shared_ptr<const void>& p) { return static_cast<const PGresult*>(p.get()); }

// Ties the result to libpq's own release function, so it is freed when the last holder lets go.
// The casts only undo the const that the shared type adds.
std::shared_ptr<const void> own(PGresult* r) {
    return std::shared_ptr<const void>(r, [](const void* p) { PQclear(static_cast<PGresult*>(const_cast<void*>(p))); });
}

// Takes the most specific message there is: the result's primary field, its whole text, the
// connection's message, then a fixed sentence. A null result is allowed and leaves the SQLSTATE
// and constraint empty.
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
    // The nonlocalized severity stays "WARNING" whatever language the server's messages are in. It
    // can be null, and the notice is then logged as info.
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && std::string_view(severity) == "WARNING") {
        log->warn("{}", text);
    } else {
        log->info("{}", text);
    }
}

// Sole owner of a libpq connection, closed on destruction. The two times are what the pool's
// lifetime and idle limits are measured from.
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
    // The last argument, 1, makes libpq expand the url given as dbname into its separate settings.
    PGconn* pg = PQconnectdbParams(keys, values, 1);
    if (!pg) throw DbError("out of memory while connecting to the database");
    // Owned before its status is checked, as libpq requires PQfinish even for a connection that
    // failed.
    auto conn = std::make_unique<Conn>(pg);
    if (PQstatus(pg) != CONNECTION_OK) throw DbError(trimmed(PQerrorMessage(pg)));
    PQsetNoticeReceiver(pg, on_notice, nullptr);
    return conn;
}

// Cheap: no round trip. Reads what the server may have sent unasked (a termination notice and
// the end of the stream) and looks at the state libpq then reports.
bool healthy(PGconn* pg) {
    // Two passes, so that an end of stream behind a message taken in by the first read can still
    // be noticed by the second. Pending notifications are freed, since nothing here hands them on.
    for (int i = 0; i < 2; ++i) {
        if (PQstatus(pg) != CONNECTION_OK || PQtransactionStatus(pg) != PQTRANS_IDLE) return false;
        if (!PQconsumeInput(pg)) return false;
        while (PGnotify* n = PQnotifies(pg)) PQfreemem(n);
    }
    return PQstatus(pg) == CONNECTION_OK && PQtransactionStatus(pg) == PQTRANS_IDLE;
}

// Takes ownership of the result before looking at its status, so that the throwing branches free
// it too. A null result means libpq could not produce one, and only the connection can tell why.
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

// Sends one statement with its values apart from the SQL text. An absent value goes as a null
// pointer, which is SQL NULL, and the server infers the parameter types. The pointers refer into
// params, which must stay unchanged until the call returns.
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

// The simple protocol accepts several statements separated by semicolons, which exec_params cannot
// send. The result is that of the last one executed.
Result exec_simple(PGconn* pg, std::string_view sql) {
    std::string text(sql);
    return checked(PQexec(pg, text.c_str()), pg);
}

// PostgreSQL's array text form: {a,"b c",NULL}. Every element is quoted, so no element text
// can be mistaken for NULL or split at a comma.
std::string array_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('"');
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

bool is_array_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a one-dimensional array in the server's output form; none when it is not one.
std::optional<std::vector<std::optional<std::string>>> parse_array_literal(std::string_view text) {
    // A lower bound other than 1 is written first: "[0:1]={a,b}".
    if (!text.empty() && text.front() == '[') {
        auto eq = text.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        text.remove_prefix(eq + 1);
    }
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::optional<std::string>> items;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_array_space(text[i])) ++i;
    };
    // Only blank space between the braces is an empty array, not an array of one empty element.
    skip_space();
    if (i == text.size()) return items;
    while (true) {
        skip_space();
        if (i < text.size() && text[i] == '{') return std::nullopt;  // more than one dimension
        if (i < text.size() && text[i] == '"') {
            std::string value;
            ++i;
            while (true) {
                if (i >= text.size()) return std::nullopt;
                char c = text[i++];
                if (c == '"') break;
                if (c == '\\') {
                    if (i >= text.size()) return std::nullopt;
                    c = text[i++];
                }
                value.push_back(c);
            }
            items.emplace_back(std::move(value));
            skip_space();
        } else {
            // An unquoted element ends at the next comma. Blanks after it are dropped, an empty
            // one makes the array malformed, and the word NULL in any case stands for a null; a
            // quoted "NULL" takes the branch above and stays text.
            std::string value;
            while (i < text.size() && text[i] != ',') {
                char c = text[i++];
                if (c == '"' || c == '{' || c == '}') return std::nullopt;
                if (c == '\\') {
                    if (i >= text.size()) return std::nullopt;
                    c = text[i++];
                }
                value.push_back(c);
            }
            while (!value.empty() && is_array_space(value.back())) value.pop_back();
            if (value.empty()) return std::nullopt;
            if (value.size() == 4 && (value[0] == 'N' || value[0] == 'n') && (value[1] == 'U' || value[1] == 'u') &&
                (value[2] == 'L' || value[2] == 'l') && (value[3] == 'L' || value[3] == 'l')) {
                items.emplace_back(std::nullopt);
            } else {
                items.emplace_back(std::move(value));
            }
        }
        // After an element only the end or a comma may follow. In {a,} the comma leads to another
        // round, which finds an empty element and rejects the text.
        if (i == text.size()) return items;
        if (text[i] != ',') return std::nullopt;
        ++i;
    }
}

// Guards names that are put into SQL text, where no parameter can stand. Lower case only, as the
// server folds unquoted names, and at most 63 bytes, beyond which PostgreSQL by default cuts them.
// "sp_1" passes; "1sp" and "Sp" do not.
bool is_identifier(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return !(name[0] >= '0' && name[0] <= '9');
}

}  // namespace

// Shared state of a pool, held by the pool and by each lease. The mutex guards everything that
// changes after opening; url and options are set before other threads can see them.
struct Pool::Inner : std::enable_shared_from_this<Pool::Inner> {
    std::string url;
    PoolOptions options;
    std::mutex mutex;
    std::condition_variable available;
    std::deque<std::unique_ptr<Conn>> idle;
    // Counts idle and leased connections and those still being made, so it is the number held
    // against max_connections, not the length of idle.
    std::size_t open = 0;
    bool closed = false;
    // Whether a connection was ever made, and whether the last attempt failed: the loss of the
    // database is logged once, not with every request that runs into it.
    bool connected_once = false;
    bool unreachable = false;

    std::unique_ptr<Conn> connect_new();

    // A limit of zero or less switches that check off. Nothing here closes connections on a timer:
    // a limit takes effect when a connection is taken out or given back.
    bool expired(const Conn& c, Clock::time_point now) const {
        if (options.max_lifetime.count() > 0 && now - c.created >= options.max_lifetime) return true;
        return options.idle_timeout.count() > 0 && now - c.last_used >= options.idle_timeout;
    }

    std::unique_ptr<Conn> acquire();
    void give_back(std::unique_ptr<Conn> conn);
};

// A lease: its destructor returns the connection, also when a statement throws. Holding the pool's
// state by shared pointer keeps that state alive until the last lease is gone.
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

// Tries an idle connection first, then a new one while there is room, and otherwise waits for
// give_back or a freed slot until the deadline. The deadline bounds the waiting only; time spent
// connecting is not cut short by it.
std::unique_ptr<Conn> Pool::Inner::acquire() {
    const auto deadline = Clock::now() + options.acquire_timeout;
    std::unique_lock lock(mutex);
    while (true) {
        if (closed) throw DbError("the connection pool is closed");
        while (!idle.empty()) {
            // The most recently used connection is taken first, so under light load the others
            // stay unused and can reach their idle limit.
            auto conn = std::move(idle.back());
            idle.pop_back();
            if (expired(*conn, Clock::now())) {
                --open;
                // Closing talks to the network, so it happens without the lock. The list may have
                // changed meanwhile, which is why the loop looks at it afresh.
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
            // The slot is claimed before the lock is released, or several threads could each see
            // room for one more. With a maximum of 4 and 3 open, the first caller makes it 4 and
            // the next one waits.
            ++open;
            lock.unlock();
            try {
                return connect_new();
            } catch (...) {
                lock.lock();
                --open;
                // The claimed slot is free again, so one waiter is woken to try it.
                available.notify_one();
                throw;
            }
        }
        // A timeout alone is not a failure: if a connection or a slot turned up at the last
        // moment, the loop goes round and uses it.
        if (available.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty() &&
            open >= options.max_connections) {
            throw DbError(std::string(TIMED_OUT));
        }
    }
}

// Must be called without the mutex: it connects unlocked, so that others can use the pool
// meanwhile, and then locks briefly to update the flags.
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
        // Three failures in a row after a working connection log one error, since only the first
        // finds the flag unset; the next success clears it and logs the recovery. Before any
        // success the flag is left alone and the caller's exception is the only report.
        const bool report = connected_once && !std::exchange(unreachable, true);
        lock.unlock();
        if (report) log::logger("tarvenel_store::error")->error("the database cannot be reached: {}", e.what());
        throw;
    }
}

void Pool::Inner::give_back(std::unique_ptr<Conn> conn) {
    auto now = Clock::now();
    // A connection that is broken or still inside a transaction is not reused. Closing it makes
    // the server roll back whatever was open.
    bool keep = PQstatus(conn->pg) == CONNECTION_OK && PQtransactionStatus(conn->pg) == PQTRANS_IDLE;
    // Set before the expiry check, so a long statement does not count as idle time; only the
    // maximum lifetime can end the connection here.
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
    // Either an idle connection or a free slot has appeared, and both can serve one waiter.
    available.notify_one();
}

// ---- Param ---------------------------------------------------------------------------------------

Param::Param(int64_t v) : value_(std::to_string(v)) {}
Param::Param(int32_t v) : value_(std::to_string(v)) {}
Param::Param(uint32_t v) : value_(std::to_string(v)) {}
// Parameters travel as text, so each constructor writes a spelling that PostgreSQL reads for the
// type.
Param::Param(bool v) : value_(v ? "true" : "false") {}
Param::Param(const Uuid& v) : value_(v.str()) {}
Param::Param(Instant v) : value_(to_rfc3339(v)) {}
// dump throws nlohmann's own exception, not DbError, when a string in the document is not valid
// UTF-8.
Param::Param(const nlohmann::json& v) : value_(v.dump()) {}
Param::Param(const nlohmann::ordered_json& v) : value_(v.dump()) {}
Param::Param(const std::vector<std::string>& v) : value_(array_literal(v)) {}
Param::Param(const std::vector<Uuid>& v) {
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& u : v) items.push_back(u.str());
    value_ = array_literal(items);
}
Param::Param(const std::vector<int64_t>& v) {
    std::vector<std::string> items;
    items.reserve(v.size());
    for (auto i : v) items.push_back(std::to_string(i));
    value_ = array_literal(items);
}

// ---- Result and Row ------------------------------------------------------------------------------

Result::Result(std::shared_ptr<const void> result) : result_(std::move(result)) {}

std::size_t Result::size() const { return static_cast<std::size_t>(PQntuples(as_result(result_))); }

// libpq gives an empty text for commands that have no row count, and the answer is then 0.
int64_t Result::affected() const {
    const char* n = PQcmdTuples(const_cast<PGresult*>(as_result(result_)));
    int64_t value = 0;
    if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), value);
    return value;
}

// Compares names exactly, case included, and takes the first match when a join yields the same
// name twice.
int Row::column(std::string_view name) const {
    const auto* r = as_result(result_);
    int n = PQnfields(r);
    for (int i = 0; i < n; ++i) {
        if (name == PQfname(r, i)) return i;
    }
    throw DbError(fmt::format("no column named {} in the result", name));
}

bool Row::is_null(int col) const {
    const auto* r = as_result(result_);
    if (col < 0 || col >= PQnfields(r)) throw DbError(fmt::format("no column {} in the result", col));
    return PQgetisnull(r, row_, col) != 0;
}

// The view points into the result's memory and must not outlive it. A NULL also reads as empty
// text, so callers that care ask is_null first.
std::string_view Row::text(int col) const {
    const auto* r = as_result(result_);
    if (col < 0 || col >= PQnfields(r)) throw DbError(fmt::format("no column {} in the result", col));
    return {PQgetvalue(r, row_, col), static_cast<std::size_t>(PQgetlength(r, row_, col))};
}

namespace {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

[[noreturn]] void unreadable(std::string_view what, std::string_view text) {
    throw DbError(fmt::format("could not read \"{}\" as {}", text, what));
}

// The whole text must be a number that fits: "12.5" stops before its end and "3000000000"
// overflows int32_t, and both throw.
template <class Int>
Int read_int(std::string_view text) {
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) unreadable("an integer", text);
    return value;
}

Uuid read_uuid(std::string_view text) {
    auto u = Uuid::parse(text);
    if (!u) unreadable("a UUID", text);
    return *u;
}

// The server writes timestamptz as "2024-05-01 09:30:00.25+00" (the session's zone is UTC).
Instant read_instant(std::string_view text) {
    std::string iso(text);
    auto space = iso.find(' ');
    if (space != std::string::npos) iso[space] = 'T';
    auto tpos = iso.find('T');
    // The search starts at the 'T' because the date has hyphens of its own. In the example above
    // the sign is at 22 of 25 characters, so three remain and "+00" becomes "+00:00".
    auto sign = tpos == std::string::npos ? std::string::npos : iso.find_first_of("+-", tpos);
    if (sign == std::string::npos) {
        iso += "Z";  // timestamp without time zone: taken as UTC
    } else if (iso.size() - sign == 3) {
        iso += ":00";
    }
    auto t = parse_rfc3339(iso);
    if (!t) unreadable("a time", text);
    return *t;
}

template <class T>
T read_value(std::string_view text) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string(text);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (text == "t" || text == "true") return true;
        if (text == "f" || text == "false") return false;
        unreadable("a boolean", text);
    } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int32_t>) {
        return read_int<T>(text);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return read_uuid(text);
    } else if constexpr (std::is_same_v<T, Instant>) {
        return read_instant(text);
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
        try {
            return T::parse(text);
        } catch (const std::exception&) {
            unreadable("JSON", text);
        }
    } else if constexpr (std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<Uuid>>) {
        auto items = parse_array_literal(text);
        if (!items) unreadable("an array", text);
        T out;
        out.reserve(items->size());
        for (auto& item : *items) {
            if (!item) throw DbError("an array element is NULL where a value is needed");
            if constexpr (std::is_same_v<T, std::vector<Uuid>>) {
                out.push_back(read_uuid(*item));
            } else {
                out.push_back(std::move(*item));
            }
        }
        return out;
    } else {
        // The condition depends on T, so it fails the build only when a type without a branch
        // above is used.
        static_assert(sizeof(T) == 0, "no reader for this column type");
    }
}

}  // namespace

// An optional type turns NULL into an empty value; with any other type NULL throws. is_null runs
// first and also checks the column's range.
template <class T>
T Row::get(int col) const {
    if constexpr (is_optional<T>::value) {
        if (is_null(col)) return std::nullopt;
        return read_value<typename T::value_type>(text(col));
    } else {
        if (is_null(col)) {
            throw DbError(fmt::format("column {} is NULL", PQfname(as_result(result_), col)));
        }
        return read_value<T>(text(col));
    }
}

// The template's body is visible only here, so other sources can link just the types listed. A new
// type needs its line here and a branch in read_value.
template std::string Row::get<std::string>(int) const;
template std::optional<std::string> Row::get<std::optional<std::string>>(int) const;
template int64_t Row::get<int64_t>(int) const;
template std::optional<int64_t> Row::get<std::optional<int64_t>>(int) const;
template int32_t Row::get<int32_t>(int) const;
template std::optional<int32_t> Row::get<std::optional<int32_t>>(int) const;
template bool Row::get<bool>(int) const;
template std::optional<bool> Row::get<std::optional<bool>>(int) const;
template Uuid Row::get<Uuid>(int) const;
template std::optional<Uuid> Row::get<std::optional<Uuid>>(int) const;
template Instant Row::get<Instant>(int) const;
template std::optional<Instant> Row::get<std::optional<Instant>>(int) const;
template nlohmann::json Row::get<nlohmann::json>(int) const;
template nlohmann::ordered_json Row::get<nlohmann::ordered_json>(int) const;
template std::vector<std::string> Row::get<std::vector<std::string>>(int) const;
template std::vector<Uuid> Row::get<std::vector<Uuid>>(int) const;

// ---- Executor ------------------------------------------------------------------------------------

std::optional<Row> Executor::query_opt(std::string_view sql, const Params& params) {
    auto r = query(sql, params);
    if (r.empty()) return std::nullopt;
    return r[0];
}

Row Executor::query_one(std::string_view sql, const Params& params) {
    auto r = query(sql, params);
    if (r.size() != 1) throw DbError(fmt::format("the statement gave {} rows where one was expected", r.size()));
    return r[0];
}

// ---- Transaction ---------------------------------------------------------------------------------

Transaction::Transaction(std::unique_ptr<PooledConnection> conn) : conn_(std::move(conn)) {}

// The source is marked as ended, so its destructor sends no ROLLBACK and its methods throw.
Transaction::Transaction(Transaction&& other) noexcept : conn_(std::move(other.conn_)), done_(other.done_) {
    other.done_ = true;
}

// A transaction dropped without commit, for instance by an exception, is rolled back here before
// the lease member returns its connection to the pool.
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

// The object counts as ended before COMMIT is sent, so a failed commit cannot be repeated and the
// destructor sends nothing more.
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

// The savepoint itself survives, so the same name can be rolled back to again. This also makes the
// transaction usable after a failed statement.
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
    // With a maximum of zero acquire could never connect and would only time out.
    if (inner->options.max_connections == 0) inner->options.max_connections = 1;
    Pool pool(inner);
    // Opening establishes a first connection, so a wrong address fails here and not later.
    PooledConnection first(inner, inner->acquire());
    return pool;
}

// Each call may get a different connection, so session settings made in one call cannot be relied
// on in the next; begin keeps a single connection for work that belongs together.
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
    // If BEGIN fails, the lease goes out of scope and hands the connection back.
    exec_simple(lease->pg(), "BEGIN");
    return Transaction(std::move(lease));
}

void Pool::close() {
    // The idle connections are moved out under the lock and closed when this local goes, after the
    // lock is released. Leased ones stay counted until their holders return them, and give_back
    // then closes them.
    std::deque<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(inner_->mutex);
        inner_->closed = true;
        idle.swap(inner_->idle);
        inner_->open -= idle.size();
    }
    // All waiters are woken so that each sees the closed flag and throws without waiting for its
    // deadline.
    inner_->available.notify_all();
}

std::size_t Pool::size() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->open;
}

const std::string& Pool::url() const { return inner_->url; }

}  // namespace tarvenel::store::db
