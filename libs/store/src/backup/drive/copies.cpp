// Copies of backup files in the application-data folder of the owner's Drive, and their listing.

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "backup/drive/drive.hpp"
#include "backup/drive/google.hpp"
#include "backup/files.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::store::backup::drive {

namespace {

// One file entry as Drive's v3 listing sends it. `size` arrives as decimal text and may be
// missing, so it stays a string here and drive_size_bytes turns it into a number later.
struct Item {
    std::string id;
    std::string name;
    std::optional<std::string> size;
    NanoInstant created_time;  // Google keeps nanoseconds
};

constexpr auto json_record(const Item*) {
    return json::record("Item", json::required("id", &Item::id), json::required("name", &Item::name),
                        json::optional("size", &Item::size), json::required("createdTime", &Item::created_time));
}

// The envelope around the entries. `files` is defaulted rather than required, so an answer without
// it reads as an empty listing.
struct Listing {
    std::vector<Item> files;
};

constexpr auto json_record(const Listing*) {
    return json::record("Listing", json::defaulted("files", &Listing::files));
}

// An open file, closed when it goes.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::string could_not_read(std::string_view name, int error) {
    return fmt::format("could not read {}: {}", name, std::strerror(error));
}

// Sixteen random bytes written as 32 hex digits. The boundary must not occur inside the dump, and
// the dump is never scanned for it, so the randomness is what makes a collision practically
// impossible.
std::string multipart_boundary() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw ApiError::tooling("the random source gave no bytes");
    }
    std::string out;
    for (const unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Hands out the multipart body piece by piece: the metadata part and the file part's head, the
// file in chunks of at most 64 KiB, then the closing boundary. The file is never held whole.
class MultipartSource {
  public:
    MultipartSource(int fd, std::uint64_t file_size, std::string name, std::string head, std::string tail)
        : fd_(fd), file_left_(file_size), name_(std::move(name)), head_(std::move(head)), tail_(std::move(tail)) {}

    // The byte count announced before sending. It has to equal what next() hands out in total, so
    // it takes the same file size the constructor was given.
    std::uint64_t length(std::uint64_t file_size) const { return head_.size() + file_size + tail_.size(); }
    const std::optional<std::string>& failure() const { return failure_; }

    // Each call fills from one part only and returns the bytes written: head, then file, then
    // tail, and 0 once the tail is used up. With a large enough buffer, a 150,000-byte file goes
    // out as 65,536, 65,536 and 18,928 bytes. No value means the read failed and failure() holds
    // the reason.
    std::optional<std::size_t> next(std::span<char> buffer) {
        if (head_at_ < head_.size()) return copy(head_, head_at_, buffer);
        if (file_left_ > 0) {
            // Capping at file_left_ keeps a file that grew after its size was taken from sending
            // more than the announced length.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>({file_left_, buffer.size(), static_cast<std::uint64_t>(UPLOAD_CHUNK)}));
            const ssize_t n = ::read(fd_, buffer.data(), want);
            // A signal interrupted the read before any byte arrived; nothing has been counted yet,
            // so the same step is simply tried again.
            if (n < 0 && errno == EINTR) return next(buffer);
            if (n <= 0) {
                // A file that shrank while it was sent cannot fill the length announced.
                failure_ = n < 0 ? could_not_read(name_, errno) : could_not_read(name_, EIO);
                return std::nullopt;
            }
            file_left_ -= static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        return copy(tail_, tail_at_, buffer);
    }

  private:
    // Copies as much of the text as fits and moves `at` forward, so a head or tail longer than the
    // buffer continues on the next call.
    static std::size_t copy(const std::string& from, std::size_t& at, std::span<char> buffer) {
        const std::size_t n = std::min(from.size() - at, buffer.size());
        std::memcpy(buffer.data(), from.data() + at, n);
        at += n;
        return n;
    }

    int fd_;
    std::uint64_t file_left_;
    std::string name_;
    std::string head_;
    std::string tail_;
    std::size_t head_at_ = 0;
    std::size_t tail_at_ = 0;
    // Kept here because the callback can only signal that it stopped, not why; upload_to_drive
    // reads it after the exchange.
    std::optional<std::string> failure_;
};

}  // namespace

// Streams one file to Drive as a multipart/form-data POST and throws ApiError on any failure. The
// token comes first, so a missing or refused sign-in ends the call before the file is opened.
void upload_to_drive(db::Database& db, const AppState& state, const std::filesystem::path& path,
                     std::string_view name) {
    const std::string token = drive_access_token(db, state);

    OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw ApiError::tooling(could_not_read(name, errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw ApiError::tooling(could_not_read(name, errno));
    // A directory can be opened read-only too, so the type is checked before its size is trusted
    // as a body length. Anything that is not a regular file is reported with the EISDIR text.
    if (!S_ISREG(info.st_mode)) throw ApiError::tooling(could_not_read(name, EISDIR));
    const auto file_size = static_cast<std::uint64_t>(info.st_size);

    const std::string boundary = multipart_boundary();
    // The ordered variant writes `name` before `parents`. appDataFolder is Drive's alias for the
    // application's hidden folder, the same space list_drive_files searches.
    nlohmann::ordered_json metadata{{"name", std::string(name)}, {"parents", {"appDataFolder"}}};
    std::string head = fmt::format(
        "--{0}\r\nContent-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n{1}\r\n"
        "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{2}\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n",
        boundary, metadata.dump(), name);
    // The tail's leading line break belongs to the delimiter, not to the file, so the stored copy
    // stays byte for byte the same. With a 32-digit boundary the tail is 40 bytes.
    MultipartSource source(file.fd, file_size, std::string(name), std::move(head),
                           fmt::format("\r\n--{}--\r\n", boundary));

    https::Request request;
    request.method = "POST";
    request.url = state.config->google_api_base + "/upload/drive/v3/files?uploadType=multipart&fields=id";
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    // The callback refers to `source` on this stack frame, which is still alive because
    // google_perform returns only after the exchange.
    request.streamed = https::StreamedBody{source.length(file_size),
                                           [&source](std::span<char> buffer) { return source.next(buffer); }};
    const https::Response answer = google_perform(db, request);
    // Checked before the answer: a local read failure also breaks the request, and the user should
    // see the file's error instead of the transport error it caused.
    if (source.failure()) throw ApiError::tooling(*source.failure());
    (void)google_answer(answer);
}

std::string stored_error_text(const ApiError& error) {
    if (error.kind() == ApiError::Kind::database) {
        log::logger(LOG_TARGET)->error("{}", error.text());
        return std::string(DATABASE_FAILURE_MESSAGE);
    }
    return error.text();
}

// A success clears last_error, while a failure leaves last_upload_at and last_file alone, so the
// status still shows the last good copy next to the newest error. The name is stored only on
// success.
void record_drive_result(db::Database& db, std::string_view name, const ApiError* failure) {
    try {
        if (!failure) {
            db.execute(
                "UPDATE drive_backup SET last_upload_at = now(), last_file = $1, last_error = NULL, updated_at = now()",
                {name});
        } else {
            db.execute("UPDATE drive_backup SET last_error = $1, updated_at = now()", {stored_error_text(*failure)});
        }
    } catch (const db::DbError& e) {
        throw database_error(e.sqlstate(), e.what());
    }
}

std::uint64_t drive_size_bytes(const std::optional<std::string>& size) {
    if (!size) return 0;
    std::string_view digits = *size;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. At 1844674407370955161 a next digit 5 still fits,
        // giving the largest 64-bit value, while 6 makes the limit 1844674407370955160 and the
        // result 0.
        if (value > (UINT64_MAX - d) / 10) return 0;
        value = value * 10 + d;
    }
    return value;
}

// Asks for one page of at most 100 entries, newest first, and follows no further page. The names
// in `fields` must match those json_record reads for Item, since Google returns only what is asked
// for.
std::vector<DriveFile> list_drive_files(db::Database& db, const AppState& state, std::string_view access_token) {
    https::Request request;
    request.method = "GET";
    request.url = state.config->google_api_base + "/drive/v3/files?" +
                  form_encode({{"spaces", "appDataFolder"},
                               {"fields", "files(id,name,size,createdTime)"},
                               {"orderBy", "createdTime desc"},
                               {"pageSize", "100"}});
    request.headers = {{"Authorization", "Bearer " + std::string(access_token)}};
    auto listing = read_google<Listing>(google_exchange(db, request));
    std::vector<DriveFile> files;
    files.reserve(listing.files.size());
    for (auto& item : listing.files) {
        files.push_back({std::move(item.id), std::move(item.name), drive_size_bytes(item.size), item.created_time});
    }
    return files;
}

DriveStatus send_backup_to_drive(db::Database& db, const AppState& state, const Session& session,
                                 std::string_view name) {
    // Outside the try on purpose of order: a rejected name throws before any upload starts and
    // leaves last_error untouched.
    const auto path = check_backup_name(*state.config, name);
    try {
        upload_to_drive(db, state, path, name);
    } catch (const ApiError& e) {
        // Recorded before rethrowing, so the status keeps the error the caller also gets. If the
        // recording itself fails, its database error replaces the upload's.
        record_drive_result(db, name, &e);
        throw;
    }
    // Past the try block, so a database failure here is not recorded as a failed upload: the copy
    // is already in Drive. The audit row follows only on success.
    record_drive_result(db, name, nullptr);
    record_drive_audit(db, session.user_id, {{"drive_upload", std::string(name)}});
    return load_drive_status(db, state);
}

}  // namespace tarvenel::store::backup::drive
