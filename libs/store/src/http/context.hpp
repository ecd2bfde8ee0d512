#pragma once
// What a route handler sees of the HTTP layer: a plain synchronous function
//
//   Reply handler(Context& ctx);
//
// that runs on the blocking pool after its group's session check, reads its inputs through the
// context (path parameters, then the query, then the body), and answers a Reply or throws
// ApiError. Inputs that cannot be read are refused by the readers themselves with a plain-text
// answer (RefusedInput); the handler never sees them. No Asio or Beast here.
//
// The handler runs once. The whole body of a JSON or raw route is read by the transport before
// it (within the route's limit and one deadline, after the session check, on no request thread);
// a body that was not read, or could not be, is refused by the body reader, so that a refusal of
// the path or the query, read first, still comes first. A streamed route (Body::stream) pulls its
// body through body_stream() as it goes.
//
// The request's scope is the context's: its one database connection (db()), which the services
// it calls run their statements on and give back before they call outside the process, and the
// check whether the client has hung up (hang_up_check()). Both are for the handler's own thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session.hpp"
#include "core/state.hpp"
#include "http/body_reader.hpp"
#include "http/handler.hpp"
#include "http/headers.hpp"
#include "http/query.hpp"
#include "tarvenel/base/json.hpp"

namespace tarvenel::store {
struct StoreScope;
}

namespace tarvenel::store::http {

// Every route that reads a body reads at most this many bytes of it; the backup upload has no limit.
inline constexpr std::uint64_t BODY_LIMIT = 2'097'152;

inline constexpr std::string_view TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";
inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json";

// An input the readers refused: answered as it is, in plain text, before the handler goes on.
class RefusedInput : public std::exception {
  public:
    explicit RefusedInput(Refusal refusal) : refusal_(std::move(refusal)) {}
    const Refusal& refusal() const { return refusal_; }
    const char* what() const noexcept override { return refusal_.body.c_str(); }

  private:
    Refusal refusal_;
};

// An open file that a reply streams; closed when the last reply holding it goes.
class ReplyFile {
  public:
    ReplyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~ReplyFile();
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
    std::uint64_t size_;
};

class Reply {
  public:
    // JSON bodies with `Content-Type: application/json`: ordered_json keeps a record's declared
    // member order, json (a free-form map) writes its members sorted by name.
    static Reply json(const nlohmann::ordered_json& body, int status = 200);
    static Reply json(const nlohmann::json& body, int status = 200);
    template <::tarvenel::json::Described T>
    static Reply json(const T& record, int status = 200) {
        return json(::tarvenel::json::write(record), status);
    }
    // null when there is no record.
    template <::tarvenel::json::Described T>
    static Reply json(const std::optional<T>& record, int status = 200) {
        return json(::tarvenel::json::to_value<nlohmann::ordered_json>(record), status);
    }
    // An array of records.
    template <::tarvenel::json::Described T>
    static Reply json(const std::vector<T>& records, int status = 200) {
        return json(::tarvenel::json::to_value<nlohmann::ordered_json>(records), status);
    }
    static Reply bytes(std::string body, std::string content_type, int status = 200);
    // No body at all (no Content-Type).
    static Reply empty(int status = 204);
    // Streams the file from its start to its end with `Content-Length` set to its size. The file
    // is opened here, so the caller learns at once when it cannot be; throws std::system_error.
    static Reply file(const std::filesystem::path& path, std::string content_type, int status = 200);
    // The same for a file the caller has opened: the reply owns `fd` from here on, and its length
    // is that of the open file, so the header and the bytes come from one view of it.
    static Reply file(int fd, std::string content_type, int status = 200);

    // A further header (Content-Disposition, Location, ...), sent after the content headers.
    Reply& header(std::string name, std::string value) &;
    Reply&& header(std::string name, std::string value) &&;

    int status() const { return status_; }
    const std::string& content_type() const { return content_type_; }
    const std::string& body() const { return body_; }
    // Hands the body over to whoever sends it, so that a large one is not copied on its way out.
    std::string take_body() { return std::move(body_); }
    const std::vector<Header>& headers() const { return headers_; }
    const std::shared_ptr<ReplyFile>& file() const { return file_; }

  private:
    Reply(int status, std::string content_type, std::string body)
        : status_(status), content_type_(std::move(content_type)), body_(std::move(body)) {}

    int status_;
    std::string content_type_;
    std::string body_;
    std::vector<Header> headers_;
    std::shared_ptr<ReplyFile> file_;
};

struct Route;

namespace detail {
struct Exchange;
}

// The request as a handler reads it. Readers refuse with RefusedInput; call the body reader
// last, so that a request is refused for its path or query before its body is read.
class Context {
  public:
    explicit Context(detail::Exchange& exchange) : ex_(exchange) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const AppState& state() const;
    // The request's one connection, for the handler's service call. Work that the request hands
    // to another thread takes state().pool instead.
    db::Database& db() const;
    // Whether the client has hung up, for long work that only the client waits for (a dump):
    // true stops it. Asked from the handler's thread, while the handler runs.
    std::function<bool()> hang_up_check() const;
    // The signed-in person; only in the groups that check a session.
    const Session& session() const;
    // The signed-in person's tenant in the groups that check a session; none on public routes.
    // Every lookup of a store by a code from the request is made within it.
    std::optional<Uuid> tenant() const;
    // The store named by the path parameter `name`, within tenant(): another tenant's store is
    // unknown, ApiError not_found like a code that no store has.
    StoreScope store_scope(std::string_view name = "code") const;
    const Route& route() const;

    const Headers& headers() const;
    // The address of the machine that sent the request, as text; empty when unknown.
    std::string_view peer() const;
    std::optional<std::string_view> header(std::string_view name) const { return headers().first(name); }

    // A path parameter, percent-decoded ("%2F" gives "/"): 400 "Invalid URL: ..." when the
    // decoded bytes are not UTF-8.
    std::string path(std::string_view name) const;
    // A path parameter read as T through FromText<T> (Uuid, integers, ...).
    template <class T>
    T path(std::string_view name) const {
        std::string text = path(name);
        try {
            return FromText<T>::parse(text);
        } catch (const TextError& e) {
            refuse_path(name, text, e.reason);
        }
    }

    // The query string as sent, without the "?".
    std::string_view raw_query() const;
    // The query string read as the record T: 400 "Failed to deserialize query string: ...".
    template <class T>
    T query() const {
        try {
            return read_query<T>(raw_query());
        } catch (const QueryError& e) {
            throw RefusedInput(e.refusal());
        }
    }

    // The body read as JSON into T: 415 without a JSON content type, 413 past the limit, 400 for
    // malformed JSON, 422 for JSON of the wrong shape. Routes with a JSON body only.
    template <class T>
    T json() {
        const std::string_view text = json_body();
        try {
            return read_json<T>(text);
        } catch (const json::ReadError& e) {
            throw RefusedInput(e.refusal());
        }
    }

    // The whole body within the limit (routes with a JSON or raw body); 413 past it.
    std::string_view body();
    // The body piece by piece (routes with a raw or streamed body); the limit holds for raw ones.
    BodyReader& body_stream();

  private:
    [[noreturn]] static void refuse_path(std::string_view name, std::string_view value, std::string_view reason);
    std::string_view json_body();

    detail::Exchange& ex_;
};

}  // namespace tarvenel::store::http
