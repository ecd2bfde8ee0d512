// The handler-facing side of a request: headers, replies and the input readers.

#include "http/context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/store_scope.hpp"
#include "http/exchange.hpp"
#include "tarvenel/base/hex.hpp"
#include "tarvenel/base/utf8.hpp"

namespace tarvenel::store::http {

namespace {

// Independent of the locale: only A to Z change, and bytes above 127 pass through as they are.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Answers a narrower view of the same characters, so the caller's text must outlive it. Blanks
// inside stay, and a text of blanks alone ends up empty.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// %XX becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view raw) {
    // One pass, so decoded output is not decoded again: "%2541" gives "%41". A "+" stays a plus,
    // and "%00" puts a NUL byte in the result.
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Both digits must lie inside the text: in "%41" the index is 0 and 2 < 3 holds, while
        // "%4" is copied unchanged.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            const int hi = hex_value(raw[i + 1]);
            const int lo = hex_value(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi << 4 | lo));
                // Skips the two digits; the loop's own step skips the "%".
                i += 2;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

// application/json, or any application/...+json, parameters allowed.
bool is_json_content_type(std::string_view value) {
    // Without a ";", find answers npos and substr keeps the whole value. "application/json;
    // charset=utf-8" leaves "application/json".
    const std::string_view media = trim_blanks(value.substr(0, value.find(';')));
    const std::size_t slash = media.find('/');
    if (slash == std::string_view::npos) return false;
    if (!iequals_ascii(media.substr(0, slash), "application")) return false;
    std::string subtype;
    for (char c : media.substr(slash + 1)) subtype.push_back(lower_ascii(c));
    // The length test wants something before the suffix: "problem+json" passes, a bare "+json"
    // does not.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// Compact output, with bytes that are not valid UTF-8 written as U+FFFD; the library's default
// handler would throw on them instead.
std::string dump(const auto& body) { return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// ---- Headers ------------------------------------------------------------------------------------

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// A header present with an empty value gives an empty view, not nullopt. The view borrows the
// field's value and must not outlive it.
std::optional<std::string_view> Headers::first(std::string_view name) const {
    for (const auto& f : fields_) {
        if (iequals_ascii(f.name, name)) return std::string_view(f.value);
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_) {
        if (iequals_ascii(f.name, name)) out.emplace_back(f.value);
    }
    return out;
}

// ---- Reply --------------------------------------------------------------------------------------

ReplyFile::~ReplyFile() {
    // A negative descriptor means there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

Reply Reply::json(const nlohmann::ordered_json& body, int status) {
    return Reply(status, std::string(JSON_CONTENT_TYPE), dump(body));
}

Reply Reply::json(const nlohmann::json& body, int status) {
    return Reply(status, std::string(JSON_CONTENT_TYPE), dump(body));
}

Reply Reply::bytes(std::string body, std::string content_type, int status) {
    return Reply(status, std::move(content_type), std::move(body));
}

Reply Reply::empty(int status) { return Reply(status, {}, {}); }

Reply Reply::file(const std::filesystem::path& path, std::string content_type, int status) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
    try {
        return file(fd, std::move(content_type), status);
    } catch (const std::system_error& e) {
        // The overload below knows only the descriptor, so the error is thrown again with the path
        // in its text and the same code. The descriptor is not closed here: the overload has owned
        // it since its first line.
        throw std::system_error(e.code(), path.string());
    }
}

Reply Reply::file(int fd, std::string content_type, int status) {
    auto file = std::make_shared<ReplyFile>(fd, 0);  // closes it on the way out of a failure
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category());
    // A directory, pipe or device is turned away, since st_size gives a length to announce only
    // for a regular file.
    if (!S_ISREG(st.st_mode)) throw std::system_error(EISDIR, std::generic_category());
    Reply reply(status, std::move(content_type), {});
    // A second holder takes the descriptor, now that the size is known. The first has to let go of
    // it, or both destructors would close it.
    reply.file_ = std::make_shared<ReplyFile>(file->release(), static_cast<std::uint64_t>(st.st_size));
    return reply;
}

// The pieces are views, not copies: they must point into memory that `owner` keeps alive for as
// long as the reply exists.
Reply Reply::shared(std::shared_ptr<const void> owner, std::vector<std::string_view> pieces, std::string content_type,
                    int status) {
    Reply reply(status, std::move(content_type), {});
    reply.owner_ = std::move(owner);
    reply.pieces_ = std::move(pieces);
    return reply;
}

// A file's size is the one taken when the reply was made. Otherwise the text and the pieces add
// up: a shared reply has no text, so pieces of 3 and 5 bytes give 8.
std::uint64_t Reply::body_size() const {
    if (file_) return file_->size();
    std::uint64_t size = body_.size();
    for (const auto piece : pieces_) size += piece.size();
    return size;
}

// Appends without looking for the name, so setting one twice leaves two fields.
Reply& Reply::header(std::string name, std::string value) & {
    headers_.push_back({std::move(name), std::move(value)});
    return *this;
}

// For a chain on a temporary: the result stays movable, so a reply built and given headers in one
// expression is not copied.
Reply&& Reply::header(std::string name, std::string value) && {
    headers_.push_back({std::move(name), std::move(value)});
    return std::move(*this);
}

// ---- Body readers -------------------------------------------------------------------------------

Refusal body_too_large() { return {413, "Failed to buffer the request body: length limit exceeded"}; }

bool reads_whole_body(const Route& route) { return route.body == Body::json || route.body == Body::raw; }

// Decided from the headers alone, before any "100 Continue" goes out. The type is checked first,
// so an oversized body of the wrong type gets 415, not 413. A length equal to the limit passes,
// and so does an undeclared one, which only the reading itself can bound.
std::optional<Refusal> unread_body_refusal(const Route& route, const Headers& headers,
                                           std::optional<std::uint64_t> declared_length) {
    if (route.body == Body::json) {
        const auto type = headers.first("Content-Type");
        if (!type || !is_json_content_type(*type)) {
            return Refusal{415, "Expected request with `Content-Type: application/json`"};
        }
    }
    if (declared_length && *declared_length > BODY_LIMIT) return body_too_large();
    return std::nullopt;
}

// Consumes the view from its front: 10 bytes read through a buffer of 4 give 4, 4, 2, then 0. An
// empty buffer also gives 0, which looks like the end.
std::size_t TextReader::read_some(std::span<char> buffer) {
    const std::size_t n = std::min(buffer.size(), text_.size());
    std::copy_n(text_.data(), n, buffer.data());
    text_.remove_prefix(n);
    return n;
}

std::size_t ReleasingReader::read_some(std::span<char> buffer) {
    // Comes before the read, which may wait on a slow sender, so that what the database object
    // holds is given up during the wait.
    db_.release();
    return source_.read_some(buffer);
}

// ---- Context ------------------------------------------------------------------------------------

const AppState& Context::state() const { return ex_.state; }

// A missing session is a mistake in the route, not in the request, hence logic_error. tenant()
// answers nullopt in the same case.
const Session& Context::session() const {
    if (!ex_.session) throw std::logic_error("the route " + std::string(ex_.route.path) + " checks no session");
    return *ex_.session;
}

db::Database& Context::db() const { return *ex_.connection; }

std::function<bool()> Context::hang_up_check() const {
    if (ex_.hung_up) return ex_.hung_up;
    // An exchange made without a check gets one that always says no, so callers need not test for
    // an empty function, which would throw when called.
    return [] { return false; };
}

std::optional<Uuid> Context::tenant() const {
    if (!ex_.session) return std::nullopt;
    return ex_.session->tenant_id;
}

StoreScope Context::store_scope(std::string_view name) const {
    // The leading "::" is needed: inside this method the plain name would find the member itself.
    // `name` is the path parameter's name, decoded by path().
    return ::tarvenel::store::store_scope(db(), path(name), tenant());
}

const Route& Context::route() const { return ex_.route; }

const Headers& Context::headers() const { return ex_.headers; }
std::string_view Context::peer() const { return ex_.peer; }

std::string Context::path(std::string_view name) const {
    for (const auto& [key, raw] : ex_.params) {
        if (key != name) continue;
        // Parameters are kept as they were sent and decoded on each call, so the result is the
        // caller's own copy.
        std::string text = percent_decode(raw);
        if (!unicode::is_valid_utf8(text)) {
            throw RefusedInput(
                {400, "Invalid URL: Cannot parse `" + std::string(name) + "`: invalid UTF-8 after percent-decoding"});
        }
        // The database keeps no NUL in a text: refused here rather than failing the statement.
        if (text.find('\0') != std::string::npos) {
            throw RefusedInput({400, "Invalid URL: Cannot parse `" + std::string(name) +
                                         "`: a NUL character (U+0000) after percent-decoding"});
        }
        return text;
    }
    throw std::logic_error("the route " + std::string(ex_.route.path) + " has no parameter " + std::string(name));
}

// For a value that decoded well but that the handler cannot use; it never returns.
void Context::refuse_path(std::string_view name, std::string_view value, std::string_view reason) {
    throw RefusedInput({400, "Invalid URL: Cannot parse `" + std::string(name) + "` with value `" + std::string(value) +
                                 "`: " + std::string(reason)});
}

std::string_view Context::raw_query() const { return ex_.query; }

std::string_view Context::body() {
    if (ex_.route.body != Body::json && ex_.route.body != Body::raw) {
        throw std::logic_error("the route " + std::string(ex_.route.path) + " reads no whole body");
    }
    // Must come before the next test: a refused body is never buffered, so the client's fault
    // would otherwise be reported as a body not read. Thrown only here, it lets the handler's path
    // and query errors come first.
    if (ex_.body_refusal) throw RefusedInput(*ex_.body_refusal);
    if (!ex_.buffered) {
        throw std::logic_error("the route " + std::string(ex_.route.path) + " ran before its body was read");
    }
    // An empty body is a present, empty view. The text belongs to the connection, which releases
    // it once the answer is written.
    return *ex_.buffered;
}

BodyReader& Context::body_stream() {
    switch (ex_.route.body) {
        case Body::stream:
            // Made once per exchange, so a second call carries on where the first reader stopped.
            if (!ex_.streamed) ex_.streamed.emplace(ex_.source, db());
            return *ex_.streamed;
        case Body::raw:
            // body() throws before a reader exists, so a refused body surfaces from this call and
            // not from read_some.
            if (!ex_.whole) ex_.whole.emplace(body());
            return *ex_.whole;
        default:
            throw std::logic_error("the route " + std::string(ex_.route.path) + " reads no raw body");
    }
}

std::string_view Context::json_body() {
    if (ex_.route.body != Body::json) {
        throw std::logic_error("the route " + std::string(ex_.route.path) + " reads no JSON body");
    }
    // A body without a JSON content type was left unread, refused.
    return body();
}

}  // namespace tarvenel::store::http
