/*
 * Plays an invoice gateway over loopback HTTP or HTTPS, with requests recorded and replies that a
 * test can script. The listener hands each connection to serve, which reads requests one after
 * another, records each and then takes the next scripted step or, when none is queued, works out
 * the gateway's own answer. Submitting files invoices under generated ids, and the status path
 * later reads them back. Connection threads and the test share one State, whose mutex guards the
 * records and queues and whose condition variable ends hangs and delays when the gateway stops.
 */
#include "fake_gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "loopback_listener.hpp"
#include "request_head.hpp"

namespace tarvenel::test {

namespace {

std::string_view reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        // A scripted status outside the list still gets a non-empty phrase, so 418 goes out as
        // "418 Status".
        default:
            return "Status";
    }
}

// A self-signed certificate made at start: no client that checks certificates accepts it.
SSL_CTX* make_tls_context() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("fake gateway: no TLS key");
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // The certificate is valid from now for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name and the certificate is signed with its own key, which
    // makes it self-signed.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own references to the certificate and the key, so the local ones can
    // be released.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

struct Invoice {
    std::string number;
    // Decided once at submission; a later status request only reads it.
    bool rejected = false;
};

}  // namespace

std::optional<std::string> GatewayRequest::header(std::string_view name) const { return find_header(headers, name); }

GatewayScript GatewayScript::reply(int status, std::string body, std::chrono::milliseconds delay) {
    GatewayScript s;
    s.status = status;
    s.body = std::move(body);
    s.delay = delay;
    return s;
}

GatewayScript GatewayScript::redirect(std::string location) {
    GatewayScript s;
    s.status = 302;
    s.headers.emplace_back("Location", std::move(location));
    return s;
}

// The request is read and recorded, then the connection stays open without a reply until the
// gateway stops.
GatewayScript GatewayScript::hang() {
    GatewayScript s;
    s.action = Action::hang;
    return s;
}

// The request is read and recorded, then the connection ends without a reply.
GatewayScript GatewayScript::close() {
    GatewayScript s;
    s.action = Action::close;
    return s;
}

struct FakeGateway::State {
    Options options;
    SSL_CTX* tls = nullptr;

    mutable std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    std::vector<GatewayRequest> requests;
    std::deque<GatewayScript> scripts;
    std::deque<std::string> verdicts;
    std::map<std::string, std::string> replies_by_key;   // idempotency key -> the body answered
    std::map<std::string, std::string> filed_by_number;  // invoiceIdentifier -> the key that filed it
    std::map<std::string, Invoice> invoices;             // gateway id -> invoice
    std::size_t next_id = 0;
    std::unique_ptr<LoopbackListener> listener;  // last: its threads use the rest

    // ---- I/O over a plain or TLS connection ----
    struct Conn {
        int fd = -1;
        SSL* ssl = nullptr;
        // Bytes received beyond the current request stay here and begin the next one on the same
        // connection.
        std::string buffer;

        long read_some(char* data, std::size_t n) {
            if (ssl) return SSL_read(ssl, data, static_cast<int>(n));
            return ::recv(fd, data, n, 0);
        }
        // Repeats until everything is written, since one send may take only part of the data.
        // MSG_NOSIGNAL covers the plain socket; the TLS path relies on the constructor ignoring
        // SIGPIPE.
        bool write_all(std::string_view data) {
            while (!data.empty()) {
                const long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                                   : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (n <= 0) return false;
                data.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }
        bool fill() {
            char chunk[16384];
            const long n = read_some(chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    };

    // Returns false when the peer closes, a read fails or the head cannot be parsed, and serve
    // then ends the connection.
    bool read_request(Conn& c, GatewayRequest& out) {
        std::size_t end;
        while ((end = c.buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!c.fill()) return false;
        }
        const std::string head = c.buffer.substr(0, end);
        // The 4 skips the blank line that ends the head, so the buffer now starts with the body.
        c.buffer.erase(0, end + 4);
        RequestHead parsed;
        if (!parse_request_head(head, parsed)) return false;
        out.method = std::move(parsed.method);
        out.target = std::move(parsed.target);
        out.headers = std::move(parsed.headers);
        // A request without Content-Length is taken to have no body.
        const std::size_t length = std::stoul(out.header("content-length").value_or("0"));
        while (c.buffer.size() < length) {
            if (!c.fill()) return false;
        }
        out.body = c.buffer.substr(0, length);
        c.buffer.erase(0, length);
        return true;
    }

    // The length is computed from the body, so a client can find the end of the reply while the
    // connection stays open for its next request.
    static std::string response(int status, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) + "\r\n";
        out += "Content-Type: application/json\r\n";
        for (const auto& [n, v] : extra) out += n + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        out += body;
        return out;
    }

    std::string mode_word() const { return options.mode == Mode::sandbox ? "SANDBOX" : "LIVE"; }

    // The gateway's own behaviour, under the lock.
    std::string answer(const GatewayRequest& r) {
        // A missing header is an empty optional, which never equals the key, so it counts as a
        // wrong one.
        const bool keyed = r.header("x-api-key") == options.api_key;
        // Only submission and status ask for the key; the health path and unknown paths are
        // answered without it.
        const bool guarded = r.target == "/invoices" || r.target.starts_with("/status/");
        if (guarded && options.require_key && !keyed) {
            return response(401, R"({"message":"missing or wrong x-api-key"})");
        }
        if (r.method == "POST" && r.target == "/invoices") return submit(r);
        // "/status/" has 8 characters, so "/status/gw-1" looks up "gw-1".
        if (r.method == "GET" && r.target.starts_with("/status/")) return status(r.target.substr(8));
        if (r.method == "GET" && r.target == "/health") {
            return response(200, nlohmann::json{{"status", "ok"}, {"mode", mode_word()}}.dump());
        }
        return response(404, R"({"message":"no such path"})");
    }

    // A repeated idempotency key gets the first reply again before the body is even parsed, so
    // nothing is filed twice and a changed body makes no difference. Only successful submissions
    // store a reply: after a 400, the same key is processed afresh.
    std::string submit(const GatewayRequest& r) {
        const std::string key = r.header("x-idempotency-key").value_or("");
        if (const auto seen = replies_by_key.find(key); !key.empty() && seen != replies_by_key.end()) {
            return response(200, seen->second);
        }
        // The false turns parse exceptions off; bad JSON comes back as a discarded value and is
        // answered with a 400.
        const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
        if (body.is_discarded() || !(body.is_object() || body.is_array())) {
            return response(400, R"({"message":"the body is not an invoice or a list of invoices"})");
        }
        const nlohmann::json list = body.is_array() ? body : nlohmann::json::array({body});
        // All sellers are checked before anything is filed, so one wrong TAN refuses the whole
        // list and uses up no id or invoice number.
        if (options.registered_tan) {
            for (const auto& invoice : list) {
                const auto seller = invoice.is_object() ? invoice.find("seller") : invoice.end();
                const bool registered = seller != invoice.end() && seller->is_object() &&
                                        seller->value("tan", std::string()) == *options.registered_tan;
                if (!registered) {
                    return response(400, R"({"message":"seller TAN does not match the registered taxpayer"})");
                }
            }
        }
        nlohmann::json ids = nlohmann::json::array();
        bool any_rejected = false;
        for (const auto& invoice : list) {
            const std::string number =
                invoice.is_object() ? invoice.value("invoiceIdentifier", std::string()) : std::string();
            const std::string id = "gw-" + std::to_string(++next_id);
            Invoice filed{number, false};
            if (const auto earlier = filed_by_number.find(number); earlier != filed_by_number.end()) {
                // A number belongs to the key that filed it first. If key k1 files INV-7 it is
                // accepted as gw-1; when k2 sends INV-7 it becomes gw-2, rejected, and the number
                // stays with k1. The same number twice in one list carries the same key and is not
                // rejected.
                filed.rejected = earlier->second != key;
            } else {
                filed_by_number.emplace(number, key);
            }
            any_rejected = any_rejected || filed.rejected;
            // Rejected invoices are stored too, so their ids can be asked about and report the
            // reason.
            invoices.emplace(id, filed);
            ids.push_back(id);
        }
        // One rejected invoice marks the whole reply REJECTED, though the HTTP status stays 200.
        // The request id reuses the last invoice number: a first list of three gives gw-1 to gw-3
        // and req-3.
        const std::string reply = nlohmann::json{
            {"invoiceIds", ids},
            {"requestId", "req-" + std::to_string(next_id)},
            {"status", any_rejected ? "REJECTED" : "ACCEPTED"},
            {"mode", mode_word()}}.dump();
        if (!key.empty()) replies_by_key.emplace(key, reply);
        return response(200, reply);
    }

    std::string status(const std::string& id) {
        const auto found = invoices.find(id);
        // A queued verdict is used up by each status request, whatever id it names. Any word but
        // SUCCESS is answered at once, even for an unknown id; SUCCESS falls through to the full
        // reply below. The 404 for an unknown id applies only when no verdict is queued.
        if (!verdicts.empty()) {
            const std::string word = verdicts.front();
            verdicts.pop_front();
            if (word != "SUCCESS") return response(200, nlohmann::json{{"status", word}}.dump());
        } else if (found == invoices.end()) {
            return response(404, R"({"message":"unknown invoice id"})");
        }
        // An unknown id gets here only through a SUCCESS verdict, and then stands in for the
        // invoice number.
        const std::string number = found == invoices.end() ? id : found->second.number;
        // A rejection from submission outweighs a SUCCESS verdict.
        if (found != invoices.end() && found->second.rejected) {
            return response(200,
                            nlohmann::json{{"status", "REJECTED"},
                                           {"lastError", {{"message", "invoice " + number + " already fiscalised"}}}}
                                .dump());
        }
        const bool sandbox = options.mode == Mode::sandbox;
        const nlohmann::json fiscal = {{"invoiceIdentifier", number},
                                       {"irn", "IRN-" + id},
                                       {"qrCode", (sandbox ? "SANDBOX:" : "MRA:") + id},
                                       {"noteHash", "hash-" + id}};
        // The list entry repeats the fiscal fields and adds its own status and sandbox flag. In
        // sandbox mode gw-3 gives "IRN-gw-3" and "SANDBOX:gw-3".
        nlohmann::json invoice = fiscal;
        invoice["status"] = "SUCCESS";
        invoice["sandbox"] = sandbox;
        return response(200, nlohmann::json{{"status", "SUCCESS"},
                                            {"mode", mode_word()},
                                            {"fiscal", fiscal},
                                            {"fiscalisedInvoices", nlohmann::json::array({invoice})}}
                                 .dump());
    }

    void serve(int fd, std::size_t connection) {
        Conn c;
        c.fd = fd;
        if (tls) {
            c.ssl = SSL_new(tls);
            SSL_set_fd(c.ssl, fd);
            // A client that refuses the certificate ends here, before any request is read or
            // recorded.
            if (SSL_accept(c.ssl) <= 0) {
                finish(c);
                return;
            }
        }
        while (true) {
            GatewayRequest r;
            if (!read_request(c, r)) break;
            r.connection = connection;
            std::optional<GatewayScript> step;
            std::string reply;
            {
                std::lock_guard lock(mutex);
                // Recorded before any reply is written, so a test that has its answer also finds
                // the request in requests(). Recording and choosing the reply share one lock,
                // which keeps scripted steps in the order of the recorded requests.
                requests.push_back(r);
                if (!scripts.empty()) {
                    // A scripted step replaces the gateway's own behaviour: answer() is not
                    // called, so no invoice is filed and no verdict is used.
                    step = std::move(scripts.front());
                    scripts.pop_front();
                } else {
                    reply = answer(r);
                }
            }
            if (step) {
                if (step->action == GatewayScript::Action::close) break;
                if (step->action == GatewayScript::Action::hang) {
                    std::unique_lock lock(mutex);
                    // The wait releases the mutex, so other connections carry on meanwhile.
                    stopped_cv.wait(lock, [&] { return stopping; });
                    break;
                }
                if (step->delay.count() > 0) {
                    std::unique_lock lock(mutex);
                    // True means the gateway is stopping and the reply is dropped; false means the
                    // delay has run out and the reply goes out.
                    if (stopped_cv.wait_for(lock, step->delay, [&] { return stopping; })) break;
                }
                reply = response(step->status, step->body, step->headers);
            } else if (options.latency.count() > 0) {
                // The answer was worked out before this wait, so a client that gives up during the
                // latency has still had its invoice filed. A retry with the same key then gets the
                // stored reply.
                std::unique_lock lock(mutex);
                if (stopped_cv.wait_for(lock, options.latency, [&] { return stopping; })) break;
            }
            if (!c.write_all(reply)) break;
        }
        finish(c);
    }

    void finish(Conn& c) {
        if (c.ssl) {
            // The TLS closing message needs the descriptor, so the session ends before the
            // listener gets it back.
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        listener->finish(c.fd);
    }
};

std::uint16_t closed_loopback_port() {
    // The socket stays bound, never listening, until the test process ends: a port let go at
    // once could be given to a listener of another test running beside this one, and the
    // "unreachable" gateway would then answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("closed loopback port: no socket");
    // Port 0 lets the kernel choose. Connecting to a port that is bound but not listening is
    // refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("closed loopback port: cannot bind");
    }
    return ntohs(addr.sin_port);
}

FakeGateway::FakeGateway() : FakeGateway(Options{}) {}

FakeGateway::FakeGateway(Options options) : state_(std::make_unique<State>()) {
    ::signal(SIGPIPE, SIG_IGN);
    // The options and the TLS context are set before the listener exists, because its connection
    // handler uses both. The handler keeps a plain pointer to State, which stays at one address
    // for as long as state_ owns it.
    state_->options = std::move(options);
    if (state_->options.tls) state_->tls = make_tls_context();
    state_->listener = std::make_unique<LoopbackListener>(
        "fake gateway", [s = state_.get()](int fd, std::size_t number) { s->serve(fd, number); }, state_->options.port);
}

FakeGateway::~FakeGateway() { stop(); }

// The flag is set under the mutex so that a thread about to wait cannot miss it. The lock is
// released before the listener stops, since woken threads must take it again to leave their waits.
// The TLS context goes last because connections create sessions from it. A second call returns at
// the flag, so the context is freed once.
void FakeGateway::stop() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->stopping = true;
    }
    state_->stopped_cv.notify_all();
    state_->listener->stop();
    if (state_->tls) SSL_CTX_free(state_->tls);
}

std::uint16_t FakeGateway::port() const { return state_->listener->port(); }

std::string FakeGateway::base_url() const {
    return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

const std::string& FakeGateway::api_key() const { return state_->options.api_key; }

std::vector<GatewayRequest> FakeGateway::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, which later requests do not change.
    return state_->requests;
}

std::size_t FakeGateway::connections() const { return state_->listener->connections(); }

void FakeGateway::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

void FakeGateway::script(GatewayScript step) {
    std::lock_guard lock(state_->mutex);
    // Steps queue up, and each is used by one request, from whichever connection it comes.
    state_->scripts.push_back(std::move(step));
}

void FakeGateway::verdicts(std::vector<std::string> words) {
    std::lock_guard lock(state_->mutex);
    // Replaces any verdicts still waiting, unlike script(), which appends.
    state_->verdicts.assign(words.begin(), words.end());
}

void FakeGateway::set_mode(Mode mode) {
    std::lock_guard lock(state_->mutex);
    // Affects answers made from now on; a stored reply repeated for its idempotency key keeps the
    // mode it was made with.
    state_->options.mode = mode;
}

}  // namespace tarvenel::test
