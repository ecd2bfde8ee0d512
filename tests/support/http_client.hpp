#pragma once
// A small blocking HTTP/1.1 client for the tests: one connection over a real loopback socket,
// kept alive between requests, with raw access for the cases a normal client never sends.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvenel::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    HeaderList headers;  // as received, in order
    std::string body;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

class HttpClient {
  public:
    explicit HttpClient(uint16_t port, std::string host = "127.0.0.1");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request (connecting first when no connection is open) and reads its answer. Host
    // is added, and Content-Length when a body is given and the headers set no length or
    // Transfer-Encoding. A body the server stops taking is cut short; its answer is still read.
    HttpResponse request(std::string_view method, std::string_view target, const HeaderList& headers = {},
                         std::string_view body = {});
    HttpResponse get(std::string_view target, const HeaderList& headers = {}) {
        return request("GET", target, headers);
    }

    // Low level. send_raw answers false when the server closed or reset the connection meanwhile.
    bool send_raw(std::string_view bytes);
    // Reads one answer; `head`: the answer to a HEAD request (no body whatever its length says).
    HttpResponse read_response(bool head = false);
    // Whether the server has closed the connection: waits up to `wait` (scaled to the machine,
    // tests/support/waits.hpp) for the end of the stream.
    bool closed_by_peer(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // Whether bytes arrive within `wait` (to tell that nothing, such as a "100 Continue", came).
    bool readable(std::chrono::milliseconds wait);

    void connect();
    void close();
    bool connected() const { return fd_ >= 0; }

  private:
    std::string read_line();
    std::size_t fill();  // reads more into the buffer; 0 at the end of the stream

    uint16_t port_;
    std::string host_;
    int fd_ = -1;
    std::string buffer_;
    std::size_t start_ = 0;
};

}  // namespace tarvenel::test
