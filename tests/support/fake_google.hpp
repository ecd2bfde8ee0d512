#pragma once
// A loopback stand-in for Google's token, user-information and Drive endpoints, started by the
// test that needs it: real sockets on 127.0.0.1, one thread per connection, one request per
// connection. It keeps a Drive folder in memory, counts and records every request, and answers
// scripted replies ahead of its own behaviour.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvenel::test {

struct GoogleRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // without the "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // at most FakeGoogle::KEEP_BYTES of it
    std::uint64_t body_size = 0;  // all of it

    std::optional<std::string> header(std::string_view name) const;
    // A pair of a form-encoded body or query, decoded.
    std::optional<std::string> form(std::string_view key, bool from_query = false) const;
};

struct DriveEntry {
    std::string id;
    std::string name;
    std::string created_time;  // RFC 3339
    std::uint64_t size = 0;
    std::string content;  // the bytes, when the upload was at most KEEP_BYTES
    std::string metadata;
};

class FakeGoogle {
  public:
    static constexpr std::uint64_t KEEP_BYTES = 16 * 1024 * 1024;

    FakeGoogle();
    ~FakeGoogle();
    FakeGoogle(const FakeGoogle&) = delete;
    FakeGoogle& operator=(const FakeGoogle&) = delete;

    // "http://127.0.0.1:<port>": both the OAuth and the API base.
    std::string base_url() const;

    // The next request to `path` gets this reply instead of the fake's own; several queue up.
    void script(std::string path, int status, std::string body);
    // The next request to `path` is read and its connection closed without an answer.
    void script_close(std::string path);

    std::vector<GoogleRequest> requests() const;
    std::size_t count(std::string_view method, std::string_view path) const;

    // The refresh token handed out by the code exchange and accepted by the refresh.
    std::string refresh_token() const;
    void set_refresh_token(std::string token);
    // False: the code exchange answers no refresh token.
    void set_give_refresh_token(bool give);
    // None: the user information holds no e-mail address.
    void set_email(std::optional<std::string> email);

    void add_file(std::string name, std::string created_time, std::uint64_t size = 0);
    std::vector<DriveEntry> files() const;  // in the order added

    void stop();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tarvenel::test
