/*
 * Reads one HTTP request per connection, records it, then answers from the queue scripted for its
 * path or, when that is empty, from a small in-memory model of tokens and files. The listener
 * hands an accepted socket to State::serve, which reads without the lock, takes the mutex to
 * record the request and choose the reply, and releases it before writing. The public methods that
 * touch this state take the same mutex, so a test may script, inspect or change it while requests
 * are being served. Ids and access tokens come from counters, which makes them predictable.
 */
#include "fake_google.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "loopback_listener.hpp"
#include "request_head.hpp"

namespace tarvenel::test {

namespace {

// Turns "a%20b+c" into "a b c". A percent sign with fewer than two characters after it is copied
// as it stands, so "%4" stays "%4".
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            // std::stoi throws when the two characters do not start with a hexadecimal digit, so a
            // malformed escape is not passed over silently.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Walks the pairs from the left and returns the first match, decoding names before comparing them.
// With "a=1&b=x%20y", the key "b" gives "x y". A name without "=" gives an empty string, which a
// caller can tell from nullopt for a name that is absent.
std::optional<std::string> form_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const auto eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) == key) {
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A queued step for one path. When close is set, serve writes nothing and status and body go
// unused.
struct Scripted {
    bool close = false;
    int status = 200;
    std::string body;
};

struct Reply {
    int status = 200;
    std::string body;
};

}  // namespace

std::optional<std::string> GoogleRequest::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string> GoogleRequest::form(std::string_view key, bool from_query) const {
    return form_value(from_query ? std::string_view(query) : std::string_view(body), key);
}

// Shared between the connection threads and the test's own thread; the mutex guards the data
// members above the listener.
struct FakeGoogle::State {
    mutable std::mutex mutex;
    std::vector<GoogleRequest> requests;
    // Keyed by path without query and without regard to the method, so a step meant for a GET is
    // also taken by a POST to the same path.
    std::map<std::string, std::deque<Scripted>> scripts;
    std::vector<DriveEntry> files;
    // Counts uploads and add_file together and never goes back, so a deleted file's id is not
    // given out again.
    std::size_t next_id = 0;
    std::size_t next_token = 0;
    std::string refresh_token = "1//fake-refresh-token-9Zq";
    bool give_refresh_token = true;
    std::optional<std::string> email = std::string("owner@example.com");
    // Members are destroyed in reverse order, so being declared last makes the listener go first,
    // while the mutex and the data still exist.
    std::unique_ptr<LoopbackListener> listener;  // last: its threads use the rest

    // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a client that has gone
    // away into a false result; without it SIGPIPE could end the whole test process.
    static bool write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const long n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one request; a body beyond KEEP_BYTES is counted, not kept.
    static bool read_request(int fd, GoogleRequest& out) {
        std::string buffer;
        std::size_t end;
        char chunk[65536];
        // The blank line may arrive split over two reads, so the whole buffer is searched again
        // after each one. A client that closes before it is complete makes this return false, and
        // the request is not recorded.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const long n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string head = buffer.substr(0, end);
        // What follows the blank line is already body. With end at 200, the head is 200 bytes and
        // 204 are dropped, leaving the body's first bytes in the buffer.
        buffer.erase(0, end + 4);
        RequestHead parsed;
        if (!parse_request_head(head, parsed)) return false;
        out.method = std::move(parsed.method);
        const auto q = parsed.target.find('?');
        out.path = parsed.target.substr(0, q);
        out.query = q == std::string::npos ? std::string() : parsed.target.substr(q + 1);
        out.headers = std::move(parsed.headers);
        const std::uint64_t length = std::stoull(out.header("content-length").value_or("0"));
        // Bytes beyond the announced length are ignored: with a length of 10 and 14 bytes
        // buffered, seen starts at 10 and the loop below does not run.
        std::uint64_t seen = std::min<std::uint64_t>(buffer.size(), length);
        out.body = buffer.substr(0, static_cast<std::size_t>(std::min(seen, KEEP_BYTES)));
        // Reading goes on past KEEP_BYTES so that the client can finish sending a large upload;
        // the excess is dropped, which bounds the memory one request holds.
        while (seen < length) {
            const long n =
                ::recv(fd, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, length - seen)), 0);
            if (n <= 0) return false;
            const auto got = static_cast<std::uint64_t>(n);
            if (out.body.size() < KEEP_BYTES) {
                out.body.append(chunk,
                                static_cast<std::size_t>(std::min<std::uint64_t>(got, KEEP_BYTES - out.body.size())));
            }
            seen += got;
        }
        // Differs from body.size() exactly when the body was cut at KEEP_BYTES; upload relies on
        // this to know whether it sees the end.
        out.body_size = length;
        return true;
    }

    // Any token with this prefix passes, whether or not it was handed out, so tokens from earlier
    // exchanges stay valid after a refresh.
    bool bearer_ok(const GoogleRequest& r) const {
        const auto auth = r.header("authorization");
        return auth && auth->starts_with("Bearer fake-access-");
    }

    static Reply unauthorized() {
        return {
            401,
            R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})"};
    }

    // The fake's own behaviour; called with the mutex held.
    Reply answer(const GoogleRequest& r) {
        if (r.method == "POST" && r.path == "/token") {
            const auto grant = r.form("grant_type").value_or("");
            // The code itself is not looked at: any authorization_code exchange succeeds.
            if (grant == "authorization_code") {
                nlohmann::ordered_json body{{"access_token", fmt::format("fake-access-{}", ++next_token)},
                                            {"expires_in", 3599}};
                if (give_refresh_token) body["refresh_token"] = refresh_token;
                return {200, body.dump()};
            }
            // Compared with the current token, so set_refresh_token makes a client still holding
            // the earlier one get invalid_grant. The access token counter is shared with the code
            // exchange: a first exchange gives fake-access-1 and a refresh after it fake-access-2.
            if (grant == "refresh_token" && r.form("refresh_token") == refresh_token) {
                return {200, nlohmann::ordered_json{{"access_token", fmt::format("fake-access-{}", ++next_token)},
                                                    {"expires_in", 3599}}
                                 .dump()};
            }
            return {400, R"({"error":"invalid_grant","error_description":"Bad Request"})"};
        }
        if (r.method == "GET" && r.path == "/oauth2/v2/userinfo") {
            if (!bearer_ok(r)) return unauthorized();
            nlohmann::json body = nlohmann::json::object();
            if (email) body["email"] = *email;
            return {200, body.dump()};
        }
        if (r.method == "POST" && r.path == "/upload/drive/v3/files") {
            if (!bearer_ok(r)) return unauthorized();
            return upload(r);
        }
        if (r.method == "GET" && r.path == "/drive/v3/files") {
            if (!bearer_ok(r)) return unauthorized();
            // Sorts a copy, because files() promises the order of adding. Times are compared as
            // text, which matches time order while they share one format and zone; the stable sort
            // keeps equal times in the order added.
            std::vector<DriveEntry> sorted = files;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return a.created_time > b.created_time; });
            // Limits the list without offering a further page: pageSize=2 over three files returns
            // the two newest.
            const std::size_t page = std::stoul(r.form("pageSize", true).value_or("100"));
            nlohmann::json list = nlohmann::json::array();
            for (std::size_t i = 0; i < sorted.size() && i < page; ++i) {
                // The size goes out as a decimal string, as Drive sends 64-bit numbers in JSON.
                list.push_back({{"id", sorted[i].id},
                                {"name", sorted[i].name},
                                {"size", std::to_string(sorted[i].size)},
                                {"createdTime", sorted[i].created_time}});
            }
            return {200, nlohmann::json{{"files", list}}.dump()};
        }
        if (r.method == "DELETE" && r.path.starts_with("/drive/v3/files/")) {
            if (!bearer_ok(r)) return unauthorized();
            const std::string id = r.path.substr(std::string_view("/drive/v3/files/").size());
            const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.id == id; });
            if (it == files.end()) return {404, R"({"error":{"code":404,"message":"File not found."}})"};
            files.erase(it);
            return {204, ""};
        }
        // Also reached by a known path with another method, such as GET /token.
        return {404, "Not Found"};
    }

    // Expects a multipart body of two parts, metadata then file, and finds the file's size by
    // arithmetic so that an upload too large to keep is still measured. Called from answer, hence
    // with the mutex held.
    Reply upload(const GoogleRequest& r) {
        const auto type = r.header("content-type").value_or("");
        const auto b = type.find("boundary=");
        if (b == std::string::npos) return {400, R"({"error":{"message":"no boundary"}})"};
        // The boundary is everything after "boundary=", so the parameter has to come last and
        // unquoted.
        const std::string boundary = "--" + type.substr(b + 9);
        const std::string& body = r.body;
        // The metadata part, then the file part's head.
        const auto meta_start = body.find("\r\n\r\n");
        const auto meta_end = body.find("\r\n" + boundary, meta_start);
        const auto file_head_end = meta_end == std::string::npos ? meta_end : body.find("\r\n\r\n", meta_end + 2);
        // A failed search yields npos, which carries through the later ones, so this one test
        // covers a break at any stage.
        if (!body.starts_with(boundary) || meta_start == std::string::npos || file_head_end == std::string::npos) {
            return {400, R"({"error":{"message":"not a multipart body"}})"};
        }
        DriveEntry entry;
        entry.metadata = body.substr(meta_start + 4, meta_end - meta_start - 4);
        // The false argument makes a parse error yield a discarded value instead of an exception;
        // such an upload is stored with an empty name.
        const auto meta = nlohmann::json::parse(entry.metadata, nullptr, false);
        entry.name = meta.is_object() ? meta.value("name", "") : "";
        const std::string tail = "\r\n" + boundary + "--\r\n";
        const std::uint64_t file_start = file_head_end + 4;
        // Whatever lies between the file part's head and the closing boundary. With boundary "b"
        // the tail is 9 bytes, so a body of 109 bytes whose file starts at 60 holds a file of 40.
        entry.size = r.body_size - file_start - tail.size();
        // The ending can be checked and the content copied only when the whole body was kept; a
        // larger upload is stored with its size and empty content.
        if (r.body_size == body.size()) {
            if (!body.ends_with(tail)) return {400, R"({"error":{"message":"no closing boundary"}})"};
            entry.content = body.substr(static_cast<std::size_t>(file_start), static_cast<std::size_t>(entry.size));
        }
        entry.id = fmt::format("file-{}", ++next_id);
        // Derived from the counter, not the clock: id 61 gives 06:01:01, so later uploads sort as
        // newer until the minutes wrap after an hour's worth of ids.
        entry.created_time = fmt::format("2026-12-16T06:{:02}:{:02}.000Z", (next_id / 60) % 60, next_id % 60);
        files.push_back(entry);
        return {200, nlohmann::json{{"id", entry.id}}.dump()};
    }

    void serve(int fd) {
        GoogleRequest request;
        if (read_request(fd, request)) {
            std::optional<Scripted> scripted;
            Reply reply;
            {
                // Recording and choosing the reply happen under one lock, so a test that has seen
                // an answer also finds its request in requests().
                std::lock_guard lock(mutex);
                requests.push_back(request);
                auto it = scripts.find(request.path);
                if (it != scripts.end() && !it->second.empty()) {
                    scripted = it->second.front();
                    it->second.pop_front();
                }
                // A scripted reply skips the fake's own behaviour altogether: a scripted upload
                // adds no file and a scripted token request uses up no token number.
                if (!scripted) reply = answer(request);
            }
            if (scripted && !scripted->close) reply = {scripted->status, scripted->body};
            // Written after the lock is released, so a slow reader does not hold up other
            // connections or the test.
            if (!scripted || !scripted->close) {
                write_all(fd, fmt::format("HTTP/1.1 {} Fake\r\nContent-Type: application/json\r\nContent-Length: "
                                          "{}\r\nConnection: close\r\n\r\n{}",
                                          reply.status, reply.body.size(), reply.body));
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        // Reached on all the ordinary paths, including an unreadable request and a scripted close.
        listener->finish(fd);
    }
};

// The handler keeps a plain pointer: a shared one would make the state own itself through its
// listener and never be freed.
FakeGoogle::FakeGoogle() : state_(std::make_shared<State>()) {
    state_->listener =
        std::make_unique<LoopbackListener>("fake Google", [s = state_.get()](int fd, std::size_t) { s->serve(fd); });
}

FakeGoogle::~FakeGoogle() { stop(); }

void FakeGoogle::stop() { state_->listener->stop(); }

std::string FakeGoogle::base_url() const { return fmt::format("http://127.0.0.1:{}", state_->listener->port()); }

void FakeGoogle::script(std::string path, int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[std::move(path)].push_back({false, status, std::move(body)});
}

void FakeGoogle::script_close(std::string path) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[std::move(path)].push_back({true, 0, {}});
}

std::vector<GoogleRequest> FakeGoogle::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// A path ending in "/" counts by prefix: "/drive/v3/files/" matches the deletion of any id, while
// "/drive/v3/files" matches just the listing.
std::size_t FakeGoogle::count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(), [&](const auto& r) {
        return r.method == method && (path.ends_with('/') ? r.path.starts_with(path) : r.path == path);
    }));
}

std::string FakeGoogle::refresh_token() const {
    std::lock_guard lock(state_->mutex);
    return state_->refresh_token;
}

void FakeGoogle::set_refresh_token(std::string token) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_token = std::move(token);
}

void FakeGoogle::set_give_refresh_token(bool give) {
    std::lock_guard lock(state_->mutex);
    state_->give_refresh_token = give;
}

void FakeGoogle::set_email(std::optional<std::string> email) {
    std::lock_guard lock(state_->mutex);
    state_->email = std::move(email);
}

// The time is stored unchecked and decides the place in the listing, so give it in the form the
// uploads use.
void FakeGoogle::add_file(std::string name, std::string created_time, std::uint64_t size) {
    std::lock_guard lock(state_->mutex);
    state_->files.push_back(
        {fmt::format("file-{}", ++state_->next_id), std::move(name), std::move(created_time), size, {}, {}});
}

std::vector<DriveEntry> FakeGoogle::files() const {
    std::lock_guard lock(state_->mutex);
    return state_->files;
}

}  // namespace tarvenel::test
