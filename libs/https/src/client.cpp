/*
 * Sends one HTTP request at a time through a reused libcurl handle and sorts the outcome into the
 * stages of Response. Client::perform takes a RequestSlot, resets the handle, builds the header
 * list, sets the options, checks the URL and then runs the transfer. During curl_easy_perform curl
 * calls on_header, on_body and on_read, which fill a Transfer or draw from the caller's body
 * source. The limit and the count of requests are atomics shared by all clients; the handle and
 * its error buffer belong to one Client.
 */
#include "tarvenel/https/client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace tarvenel::https {

namespace {

// curl's global set-up has to come before the first handle. With call_once, threads that make
// their first clients together wait until it is done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Changes ASCII letters only and ignores the locale, so other bytes pass through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // curl hands over a header line with its line ending, so the back also loses CR and LF: "
    // text/html\r\n" becomes "text/html".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// What one transfer gathers through curl's callbacks.
struct Transfer {
    Headers raw_headers;  // of the last reply head only
    // Later tells a body that broke off from a request that got no reply at all.
    bool head_seen = false;
    std::string body;
    // Tells our own stop at the size limit from other write errors, which curl reports with the
    // same code.
    bool too_large = false;
};

// curl calls this once for each header line, without a closing NUL, so the length must come from
// size * count. Any other return value than that length aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new reply head (after an interim 1xx, say): only the last one counts.
        t->raw_headers.clear();
        t->head_seen = true;
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->raw_headers.emplace_back(lower(trim_ows(line.substr(0, colon))),
                                    std::string(trim_ows(line.substr(colon + 1))));
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Tested before appending, so the held body never grows past the limit. Exactly 4 MiB still
    // passes; one byte more stops the transfer.
    if (t->body.size() + n > MAX_REPLY_BYTES) {
        t->too_large = true;
        return 0;  // curl stops the transfer with a write error
    }
    t->body.append(data, n);
    return n;
}

// A count of 0 tells curl that the body has ended, so a failed source needs the separate abort
// value.
std::size_t on_read(char* data, std::size_t size, std::size_t count, void* user) {
    auto* source = static_cast<const BodySource*>(user);
    const auto n = (*source)(std::span<char>(data, size * count));
    if (!n) return CURL_READFUNC_ABORT;
    return *n;
}

Headers grouped(Headers raw) {
    Headers out;
    out.reserve(raw.size());
    std::vector<bool> taken(raw.size(), false);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (taken[i]) continue;
        for (std::size_t j = i; j < raw.size(); ++j) {
            if (!taken[j] && raw[j].first == raw[i].first) {
                taken[j] = true;
                out.push_back(std::move(raw[j]));
            }
        }
    }
    return out;
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test.
        // The cast lets UTF-8 text through.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

struct Client::Impl {
    Timing timing;
    CURL* handle = nullptr;
    // curl keeps a pointer to this buffer. Impl sits behind a unique_ptr, so the address stays the
    // same when the Client is moved.
    char error[CURL_ERROR_SIZE] = {};

    ~Impl() {
        if (handle) curl_easy_cleanup(handle);
    }
};

Client::Client(Timing timing) : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->timing = timing;
    impl_->handle = curl_easy_init();
}

// Defaulted here, not in the header, because deleting an Impl needs its full definition.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// A moved-from client has no Impl, so it reports itself unusable instead of reaching through a
// null pointer.
bool Client::usable() const { return impl_ && impl_->handle; }

namespace {

std::atomic<std::size_t> request_limit{0};
std::atomic<std::size_t> requests_out{0};

// A place among the requests out at once; none when the bound is reached.
class RequestSlot {
  public:
    RequestSlot() {
        const std::size_t limit = request_limit.load(std::memory_order_relaxed);
        // Counts first and compares afterwards, so two threads cannot both take the last place.
        // With a limit of 2 and one request out, the first thread sees 1 and is let in, the second
        // sees 2 and takes its count back.
        const std::size_t before = requests_out.fetch_add(1, std::memory_order_acq_rel);
        held_ = limit == 0 || before < limit;
        if (!held_) requests_out.fetch_sub(1, std::memory_order_acq_rel);
    }
    ~RequestSlot() {
        // A refused slot has already given its count back; doing so again would wrap the unsigned
        // counter.
        if (held_) requests_out.fetch_sub(1, std::memory_order_acq_rel);
    }
    // A copy would give the same place back twice.
    RequestSlot(const RequestSlot&) = delete;
    RequestSlot& operator=(const RequestSlot&) = delete;
    explicit operator bool() const { return held_; }

  private:
    bool held_ = false;
};

}  // namespace

// Read whenever a new slot is made: requests already out keep their places even if the new limit
// is lower.
void limit_requests_at_once(std::size_t limit) { request_limit.store(limit, std::memory_order_relaxed); }

Response Client::perform(const Request& request) {
    Response out;
    // Held until perform returns, so every early return below frees the place too.
    const RequestSlot slot;
    if (!slot) {
        // Set here because a fresh Response starts as not_built, which the early returns further
        // down rely on.
        out.stage = Response::Stage::not_sent;
        out.error = std::string(BUSY_TEXT);
        out.code_text = std::string(BUSY_TEXT);
        return out;
    }
    if (!usable()) {
        out.error = "no HTTP connection handle could be made";
        return out;
    }
    CURL* h = impl_->handle;
    // The reset keeps the connection cache: the next request reuses the kept-alive connection.
    curl_easy_reset(h);

    // curl does not copy the list, so it has to outlive curl_easy_perform.
    Slist headers;
    const auto add_header = [&](const std::string& line) {
        // Answers the head of the list, or null with the old list left intact and still owned by
        // `headers`.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return false;
        (void)headers.release();
        // The old pointer was released first: resetting while still owning it would free the list
        // that `next` belongs to.
        headers.reset(next);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        // Names go through the same check, since a line break there would split the request just
        // as well. The error text mentions the name at most, never the value.
        if (!is_valid_header_value(value) || !is_valid_header_value(name) || name.empty()) {
            out.error = "header " + (is_valid_header_value(name) ? name : std::string("(unprintable)")) +
                        " holds a character that is not allowed in a header value";
            return out;
        }
        // "name;" is curl's way to send a header with an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
            out.error = "out of memory";
            return out;
        }
    }
    // Without this curl waits for "100 Continue" before sending a body above 1 KiB.
    if ((request.body || request.streamed) && !add_header("Expect:")) {
        out.error = "out of memory";
        return out;
    }

    Transfer transfer;
    bool set_ok = true;
    // After the first failure the remaining options are skipped, and one check at the end covers
    // them all. curl_easy_setopt is variadic and converts nothing, so numbers must be passed as
    // long, hence 1L and the casts.
    const auto set = [&](CURLoption option, auto value) {
        set_ok = set_ok && curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, impl_->error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->timing.total.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->timing.connect.count()));
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    // Both POST branches state the length, so a body may contain NUL bytes. A POST without a body
    // still passes an empty text, because with no fields set curl would read the body through its
    // read function.
    if (request.method == "POST" && request.streamed) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.streamed->length));
        set(CURLOPT_READFUNCTION, &on_read);
        set(CURLOPT_READDATA, &request.streamed->source);
    } else if (request.method == "POST") {
        // curl reads the body during the transfer: it must point into the caller's request.
        static const char empty_body[] = "";
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        set(CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : empty_body);
    } else if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!set_ok) {
        out.error = "the HTTP client could not be set up for this request";
        return out;
    }
    // A URL that curl cannot parse is a request that was never built.
    {
        // Parsed separately because curl_easy_perform would report a bad URL as one more failed
        // transfer, which would end up as not_sent. With flags 0 a URL without a scheme is refused
        // as well.
        CURLU* url = curl_url();
        const CURLUcode rc = url ? curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
        if (url) curl_url_cleanup(url);
        if (rc != CURLUE_OK) {
            out.error = std::string("invalid URL: ") + curl_url_strerror(rc);
            return out;
        }
    }

    // The buffer outlives each request, so text from an earlier failure could otherwise be
    // reported for this one.
    impl_->error[0] = '\0';
    const CURLcode rc = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t first_byte_us = 0;
    curl_off_t total_us = 0;
    curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total_us);

    const bool head = transfer.head_seen && status > 0;
    // The time to the first reply byte if a head arrived, else the whole time. Microseconds are
    // cut down to milliseconds: 152999 becomes 152.
    out.duration_ms = static_cast<std::uint64_t>((head && first_byte_us > 0 ? first_byte_us : total_us) / 1000);
    if (head) {
        out.status = static_cast<std::uint16_t>(status);
        out.headers = grouped(std::move(transfer.raw_headers));
    }
    // The status plays no part here: a 404 or 500 whose body was read whole is complete too.
    if (rc == CURLE_OK) {
        out.stage = Response::Stage::complete;
        out.body = std::move(transfer.body);
        return out;
    }
    out.code_text = transfer.too_large ? std::string(TOO_LARGE_TEXT) : std::string(curl_easy_strerror(rc));
    // curl's own message would speak only of a write error when on_body stopped the transfer.
    // Otherwise the buffer's detailed text is preferred, with the code's general text when the
    // buffer is empty.
    out.error = transfer.too_large
                    ? std::string(TOO_LARGE_TEXT)
                    : (impl_->error[0] ? std::string(impl_->error) : std::string(curl_easy_strerror(rc)));
    // The status and headers set above stay in the answer, but the part of the body that did
    // arrive is not passed on.
    out.stage = head ? Response::Stage::body_failed : Response::Stage::not_sent;
    return out;
}

}  // namespace tarvenel::https
