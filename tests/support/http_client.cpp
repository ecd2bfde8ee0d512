/*
 * Sends HTTP/1.1 requests over a blocking IPv4 socket and parses the answers, leaving the
 * connection open so that later requests can reuse it. request and send_raw connect when no socket
 * is open, and read_response takes the next answer off the stream. Received bytes gather in
 * buffer_, and start_ marks the first one not yet consumed; fill appends, while read_line and the
 * body reader advance. Whatever follows one answer therefore stays for the next call. Faults on
 * the wire surface as exceptions, except a connection lost while sending, which send_raw reports
 * as false.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "waits.hpp"

namespace tarvenel::test {

namespace {

// Folds ASCII letters alone, so header names compare the same under any locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return true;
    }
    return false;
}

// An answer later than this is a fault of the server under test, not of a busy machine.
constexpr std::chrono::seconds RECEIVE_TIMEOUT{30};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

// Lets a test tell a repeated header from a single one, which header() hides by returning the
// first.
std::size_t HttpResponse::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += iequals(h.first, name) ? 1 : 0;
    return n;
}

HttpClient::HttpClient(uint16_t port, std::string host) : port_(port), host_(std::move(host)) {}

HttpClient::~HttpClient() { close(); }

// Starts afresh even when already connected, dropping the old socket and its unread bytes.
void HttpClient::connect() {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    // inet_pton takes numeric addresses only, so "localhost" throws here.
    if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad address " + host_);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because closing the socket may overwrite errno.
        const int e = errno;
        close();
        throw std::system_error(e, std::generic_category(), "connect");
    }
    // Head and body go out in separate sends; without TCP_NODELAY a small body could wait for the
    // head to be acknowledged.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto limit = scaled(RECEIVE_TIMEOUT);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// May be called repeatedly. Emptying the buffer keeps leftovers of the old connection from being
// read as an answer on the next one.
void HttpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    start_ = 0;
}

// Bytes go out unchanged, so a test can send malformed or partial requests. False means the peer
// has closed or reset the connection.
bool HttpClient::send_raw(std::string_view bytes) {
    if (fd_ < 0) connect();
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET) return false;
            throw std::system_error(errno, std::generic_category(), "send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

HttpResponse HttpClient::request(std::string_view method, std::string_view target, const HeaderList& headers,
                                 std::string_view body) {
    if (fd_ < 0) connect();
    std::string head;
    head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    if (!has_header(headers, "Host")) head.append("Host: ").append(host_).append("\r\n");
    for (const auto& [n, v] : headers) head.append(n).append(": ").append(v).append("\r\n");
    // A POST or PUT without a body still announces "Content-Length: 0". Framing headers given by
    // the caller win, even when they do not fit the body, and a chunked body must come already
    // encoded.
    if ((!body.empty() || method == "POST" || method == "PUT") && !has_header(headers, "Content-Length") &&
        !has_header(headers, "Transfer-Encoding")) {
        head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    head.append("\r\n");
    // The result is dropped on purpose: a server may answer and close before it has read
    // everything, and that answer is still worth reading.
    if (send_raw(head)) send_raw(body);
    return read_response(method == "HEAD");
}

// Returns the number of bytes added, or 0 once the peer has closed or reset. It may move start_
// back to 0, so callers must not keep positions in buffer_ across a call.
std::size_t HttpClient::fill() {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    char chunk[64 * 1024];
    while (true) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return 0;
            // With SO_RCVTIMEO set, a receive that runs out of time fails with one of these codes.
            if (errno == EAGAIN || errno == EWOULDBLOCK) throw std::runtime_error("no answer in time");
            throw std::system_error(errno, std::generic_category(), "recv");
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
}

std::string HttpClient::read_line() {
    while (true) {
        const std::size_t eol = buffer_.find("\r\n", start_);
        if (eol != std::string::npos) {
            std::string line = buffer_.substr(start_, eol - start_);
            start_ = eol + 2;
            return line;
        }
        if (fill() == 0) throw std::runtime_error("connection closed in the middle of an answer");
    }
}

HttpResponse HttpClient::read_response(bool head) {
    if (fd_ < 0) throw std::runtime_error("not connected");
    HttpResponse r;
    const std::string status_line = read_line();
    // "HTTP/1.1 " takes 9 characters and the code the next 3, so 12 is the shortest usable line.
    if (status_line.size() < 12 || status_line.compare(0, 5, "HTTP/") != 0) {
        throw std::runtime_error("not an HTTP answer: " + status_line);
    }
    r.status = std::stoi(status_line.substr(9, 3));
    while (true) {
        const std::string line = read_line();
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) throw std::runtime_error("bad header line: " + line);
        r.headers.emplace_back(line.substr(0, colon), std::string(trim(std::string_view(line).substr(colon + 1))));
    }
    // Removes exactly n bytes, receiving more as needed; bytes of a following answer stay
    // buffered.
    auto take = [&](std::size_t n) {
        while (buffer_.size() - start_ < n) {
            if (fill() == 0) throw std::runtime_error("connection closed in the middle of a body");
        }
        std::string out = buffer_.substr(start_, n);
        start_ += n;
        return out;
    };
    // These answers have no body whatever their headers say; waiting for a HEAD answer's
    // Content-Length would run into the timeout. After a 1xx the caller reads again for the final
    // answer.
    if (head || r.status < 200 || r.status == 204 || r.status == 304) return r;
    if (auto te = r.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
        while (true) {
            // Sizes are hexadecimal: "1a" means 26 bytes. stoul stops at a ";", so chunk
            // extensions are ignored.
            const std::size_t size = std::stoul(read_line(), nullptr, 16);
            if (size == 0) {
                // Trailer lines are read and dropped up to the empty line, leaving the stream at
                // the next answer.
                while (!read_line().empty()) {
                }
                break;
            }
            r.body += take(size);
            // Consumes the line end that follows the chunk's data.
            read_line();
        }
    } else if (auto length = r.header("Content-Length")) {
        r.body = take(std::stoull(*length));
    } else {
        // With neither framing header, the body runs until the peer closes.
        while (fill() > 0) {
        }
        r.body = buffer_.substr(start_);
        start_ = buffer_.size();
    }
    return r;
}

// Buffered bytes count without a poll. A close by the peer also makes the socket readable, so true
// does not promise data; the wait is used unscaled.
bool HttpClient::readable(std::chrono::milliseconds wait) {
    if (fd_ < 0) return false;
    if (start_ < buffer_.size()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

bool HttpClient::closed_by_peer(std::chrono::milliseconds wait) {
    if (fd_ < 0) return true;
    // Unread bytes must be consumed first: until then the answer is false even if the peer has
    // closed.
    if (start_ < buffer_.size()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(scaled(wait).count())) <= 0) return false;
    char c;
    // Peeking leaves a byte that did arrive in place for the next read.
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace tarvenel::test
