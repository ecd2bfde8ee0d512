// A 1 GiB sparse backup file copied to Google Drive through the copy's service (sealed token,
// refresh, streamed multipart upload, outcome recorded), against the loopback fake of Google.
// The fake runs in a child process of its own: it keeps up to 16 MiB of each body it records,
// which would otherwise count against the process under test. Each run resets the peak resident
// size (/proc/self/clear_refs) and reads it after the copy; the growth over the resident size
// before must stay below 64 MiB. Prints the growth of each run, the largest against the limit,
// the median throughput, and what the fake kept of the bodies it was sent.
//
//   bench/run_drive_upload.sh            (BENCH_RUNS=3)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/drive/drive.hpp"
#include "bench_store.hpp"
#include "bench_timing.hpp"
#include "fake_google.hpp"

namespace {

using namespace tarvenel;
namespace fs = std::filesystem;
namespace drive = store::backup::drive;

constexpr std::uint64_t FILE_BYTES = std::uint64_t{1} << 30;
constexpr double LIMIT_MIB = 64;
constexpr double MIB = 1024.0 * 1024.0;
constexpr const char* NAME = "tarvenel-B1-20261216-010000-manual.dump";

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

// From here on VmHWM is the peak since now.
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (!clear) throw std::runtime_error("the peak resident size cannot be reset (/proc/self/clear_refs)");
}

void write_all(int fd, const std::string& text) {
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("pipe write");
    }
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// The child: the fake on loopback until its command pipe closes, then its own account of the
// uploads it saw (bytes sent, bytes kept, the entry's kept content) and its peak resident size.
[[noreturn]] void serve_fake(int commands, int answers) {
    std::string report;
    {
        test::FakeGoogle google;
        write_all(answers, google.base_url() + "\n");
        char c;
        while (::read(commands, &c, 1) > 0) {
        }
        // Before the copies this report makes of the recorded requests.
        const long peak_kib = status_kib("VmHWM");
        for (const auto& r : google.requests()) {
            if (r.path != "/upload/drive/v3/files") continue;
            report += "fake: upload of " + std::to_string(r.body_size) + " bytes, " + std::to_string(r.body.size()) +
                      " kept\n";
        }
        std::uint64_t content = 0;
        for (const auto& f : google.files()) content += f.content.size();
        report += "fake: " + std::to_string(google.files().size()) + " files in its folder holding " +
                  std::to_string(content) + " bytes; its peak resident size " + std::to_string(peak_kib / 1024) +
                  " MiB\n";
    }
    write_all(answers, report);
    ::_exit(0);
}

}  // namespace

int main() {
    // The fake is started before anything here has a thread.
    int to_fake[2], from_fake[2];
    if (::pipe(to_fake) != 0 || ::pipe(from_fake) != 0) throw std::runtime_error("pipe");
    const pid_t fake = ::fork();
    if (fake < 0) throw std::runtime_error("fork");
    if (fake == 0) {
        ::close(to_fake[1]);
        ::close(from_fake[0]);
        serve_fake(to_fake[0], from_fake[1]);
    }
    ::close(to_fake[0]);
    ::close(from_fake[1]);
    std::string base;
    for (char c; base.empty() || base.back() != '\n';) {
        if (::read(from_fake[0], &c, 1) != 1) throw std::runtime_error("the fake did not start");
        base += c;
    }
    base.pop_back();

    const int runs = std::getenv("BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("BENCH_RUNS"))) : 3;
    std::vector<double> rates, growths;
    {
        auto bench = std::make_unique<bench::BenchStore>();
        store::AppState state = bench->state();
        auto config = std::make_shared<store::StoreConfig>(*state.config);
        config->seal_key_file = config->backup_dir.parent_path() / "seal.key";
        config->google_oauth_base = base;
        config->google_api_base = base;
        state.config = config;
        state.drive_oauth =
            std::make_shared<const store::DriveOAuthClient>(store::DriveOAuthClient{"bench.apps", "bench secret"});

        // The owner's sign-in, answered as the browser would bring Google's answer back.
        const std::string url = drive::begin_drive_sign_in(state).auth_url;
        const auto at = url.find("&state=") + 7;
        const std::string sign_in = url.substr(at, url.find('&', at) - at);
        const std::string page = drive::finish_drive_sign_in(state, {"4/bench-code", sign_in, std::nullopt});
        if (page.find("Google Drive connected") == std::string::npos) throw std::runtime_error("sign-in: " + page);

        fs::create_directories(config->backup_dir);
        const fs::path file = config->backup_dir / NAME;
        std::ofstream(file, std::ios::binary).close();
        fs::resize_file(file, FILE_BYTES);  // a hole: no disk, no page cache

        store::Session owner;
        owner.user_id = Uuid::v7();
        for (int i = 0; i < runs; ++i) {
            reset_peak();
            const long before = status_kib("VmRSS");
            const double ms = bench::elapsed_ms([&] {
                const auto status = drive::send_backup_to_drive(state, owner, NAME);
                if (status.last_file != NAME || status.last_error) throw std::runtime_error("the copy failed");
            });
            const double growth = static_cast<double>(status_kib("VmHWM") - before) / 1024;
            const double rate = static_cast<double>(FILE_BYTES) / MIB / (ms / 1000);
            std::printf("run %d: %.0f MiB in %.0f ms (%.0f MiB/s), RSS %.1f MiB before, peak growth %.2f MiB\n", i + 1,
                        static_cast<double>(FILE_BYTES) / MIB, ms, rate, static_cast<double>(before) / 1024, growth);
            std::fflush(stdout);
            rates.push_back(rate);
            growths.push_back(growth);
        }
    }
    ::close(to_fake[1]);
    std::fputs(read_all(from_fake[0]).c_str(), stdout);
    int status = 0;
    ::waitpid(fake, &status, 0);

    const double worst = *std::max_element(growths.begin(), growths.end());
    std::printf("largest RSS growth %.2f MiB of the %.0f MiB limit: ratio %.3f (below 1 passes)\n", worst, LIMIT_MIB,
                worst / LIMIT_MIB);
    std::printf("median throughput %.0f MiB/s (%.1f s for the 1 GiB file)\n", bench::median(rates),
                1024 / bench::median(rates));
    return worst < LIMIT_MIB ? 0 : 1;
}
