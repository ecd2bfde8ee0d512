// The printer scan where there is no IPv4 address to scan from (bench/run_scan_empty.sh runs it in
// a network namespace with only loopback): the time from the scan_printers call, as the page makes
// it, to its empty answer. Prints every run's time, their median and the slowest.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "commands/local_address.hpp"
#include "tarvenel/till/commands.hpp"

namespace {

using tarvenel::bench::elapsed_ms;
using tarvenel::bench::median;
namespace till = tarvenel::till;

till::CommandReply call_scan(const std::shared_ptr<const till::CommandContext>& context) {
    std::promise<till::CommandReply> promise;
    auto answer = promise.get_future();
    if (!till::invoke_handler(context, "scan_printers", "{}",
                              [&promise](till::CommandReply reply) { promise.set_value(std::move(reply)); })) {
        throw std::runtime_error("no scan_printers command");
    }
    return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (tarvenel::till::commands::scan_local_address()) {
        std::fprintf(stderr, "this network has an IPv4 address to scan from: run me through bench/run_scan_empty.sh\n");
        return 2;
    }
    auto context = std::make_shared<till::CommandContext>();
    context->connection = {"http://127.0.0.1:9", false, std::nullopt};
    context->data_folder = std::filesystem::temp_directory_path() / "tarvenel-scan-bench";

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        till::CommandReply reply;
        times.push_back(elapsed_ms([&] { reply = call_scan(context); }));
        if (reply != till::CommandReply::value("[]")) {
            std::fprintf(stderr, "unexpected answer: %s\n", reply.text.c_str());
            return 1;
        }
        std::printf("run %d: %.2f ms\n", i + 1, times.back());
    }
    double slowest = 0;
    for (double t : times) slowest = std::max(slowest, t);
    std::printf("median_ms=%.3f\nslowest_ms=%.3f\n", median(times), slowest);
    return 0;
}
