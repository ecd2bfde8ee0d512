/*
 * Reads and writes the printer settings as one JSON file in a given folder. Loading falls back to
 * default settings when the file is missing, unreadable or malformed, while saving reports a
 * failure as text. The connection is an object whose "kind" member selects the variant, and
 * settings_json writes the same shape that json_read accepts. A save goes through a temporary file
 * in the same folder, which is flushed, closed and then renamed over the real one, in that order.
 */
#include "tarvenel/device/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "system_text.hpp"
#include "tarvenel/base/fd.hpp"

namespace tarvenel::device {

namespace {

// The order matters here and in KINDS: read_code yields a position in the list, which the readers
// compare with 0, 1 and 2.
constexpr std::array<std::string_view, 2> PAPERS = {"mm58", "mm80"};
constexpr std::array<std::string_view, 3> KINDS = {"none", "network", "usb"};
constexpr std::string_view FILE_NAME = "printer.json";

// A text member of a connection, read whole before the kind is known (the kind may come last).
struct Member {
    bool seen = false;
    bool twice = false;
    nlohmann::json value;
};

}  // namespace

std::uint32_t paper_dots(Paper paper) { return paper == Paper::mm58 ? 384 : 576; }
int paper_millimetres(Paper paper) { return paper == Paper::mm58 ? 58 : 80; }

Paper json_read(json::Reader& r, const Paper*) { return r.read_code(PAPERS) == 0 ? Paper::mm58 : Paper::mm80; }

// The members may come in any order, so address and name are kept as raw JSON and judged only
// after the loop, once the kind is known. With kind "usb", even a number under "address" is
// accepted, because nothing looks at it.
Connection json_read(json::Reader& r, const Connection*) {
    if (r.peek() != json::Reader::Next::object) r.invalid_type("internally tagged enum Connection");
    auto c = r.begin_object();
    std::string key;
    std::optional<std::size_t> kind;
    Member address;
    Member name;
    while (r.next_key(c, key)) {
        r.read_colon();
        auto at = r.enter(key);
        if (key == "kind") {
            if (kind) r.duplicate_field("kind");
            kind = r.read_code(KINDS);
        } else if (key == "address" || key == "name") {
            Member& m = key == "address" ? address : name;
            // Once set, this stays true: at a third occurrence seen is already true. The duplicate
            // is reported only if the chosen kind uses the member.
            m.twice = m.seen;
            m.seen = true;
            m.value = r.read_any();
        } else {
            r.skip_value();
        }
    }
    if (!kind) r.missing_field("kind");
    // Only the variant's own member counts: the other one is skipped like any unknown member.
    const auto text_member = [&](const Member& m, std::string_view member) -> std::optional<std::string> {
        if (m.twice) r.duplicate_field(member);
        // Null counts as absent. A network printer then fails with a missing address, while a usb
        // printer is simply left without a name.
        if (!m.seen || m.value.is_null()) return std::nullopt;
        if (!m.value.is_string()) r.invalid_value(m.value.dump(), "a string");
        return m.value.get<std::string>();
    };
    switch (*kind) {
        case 1: {
            auto text = text_member(address, "address");
            if (!text) r.missing_field("address");
            return NetworkPrinter{std::move(*text)};
        }
        case 2:
            return InstalledPrinter{text_member(name, "name")};
        default:
            return NoPrinter{};
    }
}

// The ordered JSON type keeps insertion order, so the file lists its members in the order of the
// assignments below.
nlohmann::ordered_json settings_json(const PrinterSettings& settings) {
    nlohmann::ordered_json connection = nlohmann::ordered_json::object();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, NoPrinter>) {
                connection["kind"] = "none";
            } else if constexpr (std::is_same_v<C, NetworkPrinter>) {
                connection["kind"] = "network";
                connection["address"] = c.address;
            } else {
                connection["kind"] = "usb";
                // A missing name is written as an explicit null, which json_read turns back into
                // no name.
                connection["name"] = c.name ? nlohmann::ordered_json(*c.name) : nlohmann::ordered_json(nullptr);
            }
        },
        settings.connection);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["paper"] = settings.paper == Paper::mm58 ? "mm58" : "mm80";
    out["connection"] = std::move(connection);
    out["cut"] = settings.cut;
    out["auto_print"] = settings.auto_print;
    return out;
}

// The caller cannot tell a first start from a damaged file: both give the defaults. Only ReadError
// is caught, so other exceptions pass through.
PrinterSettings load_printer_settings(const std::filesystem::path& folder) {
    std::ifstream in(folder / FILE_NAME, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    try {
        return read_json<PrinterSettings>(text.str());
    } catch (const json::ReadError&) {
        return {};
    }
}

// Returns nothing on success and the error text on failure. Until the rename succeeds, the
// existing settings file is untouched.
std::optional<std::string> save_printer_settings(const std::filesystem::path& folder, const PrinterSettings& settings) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fmt::format("cannot create {}: {}", folder.string(), ec.message());

    const std::string text = settings_json(settings).dump(2);
    const auto failed = [](int err) {
        return fmt::format("the printer setting could not be saved: {}", system_text(err));
    };

    // A sibling written whole and renamed over the file: a crash or a reader at the same moment
    // sees the old settings or the new ones, never a torn file that would read as the defaults.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary;
    Fd fd;
    for (int attempt = 0; fd.fd < 0; ++attempt) {
        // The process id keeps two processes apart, and the counter keeps two saves within one
        // process apart.
        temporary = folder / fmt::format(".{}.{}.{}.tmp", FILE_NAME, ::getpid(), counter.fetch_add(1));
        fd.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // A name that is already taken, perhaps left by an earlier process with the same id, leads
        // to another try with the next counter value. Any other error ends the save at once, as
        // does the 102nd collision.
        if (fd.fd < 0 && (errno != EEXIST || attempt > 100)) return failed(errno);
    }
    // The error number comes in as an argument, so it is read before the close and unlink here can
    // overwrite errno.
    const auto abandon = [&](int err) {
        fd.reset();
        ::unlink(temporary.c_str());
        return failed(err);
    };
    // A write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon(errno);
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a power cut could leave the final name
    // on an incomplete file.
    if (::fsync(fd.fd) != 0) return abandon(errno);
    if (::close(fd.fd) != 0) {
        // Linux releases the descriptor even when close fails. Clearing it keeps abandon from
        // closing the number again, which another thread may have been given by then.
        fd.fd = -1;
        return abandon(errno);
    }
    fd.fd = -1;
    if (::rename(temporary.c_str(), (folder / FILE_NAME).c_str()) != 0) return abandon(errno);
    // The rename itself survives a power cut only once the folder is on disk too.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is ignored because the new settings are already in place under their final name.
    if (dir.fd >= 0) ::fsync(dir.fd);
    return std::nullopt;
}

}  // namespace tarvenel::device
