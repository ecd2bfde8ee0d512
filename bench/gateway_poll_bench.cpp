// 500 status polls through one gateway client against the loopback fake, beside the same 500
// requests written by hand over one bare kept-alive socket. Prints the medians and their ratio.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "fake_gateway.hpp"
#include "tarvenel/mra/client.hpp"

namespace {

using namespace std::chrono;
using tarvenel::bench::median;
using tarvenel::test::FakeGateway;

// One invoice is submitted up front, and its id is then polled by both contenders, so they ask the
// fake the same question. Each run builds its own client or socket before its clock starts, and
// main takes the median of each side.
constexpr int POLLS = 500;

double client_run(FakeGateway& fake, const std::string& id) {
    auto client = tarvenel::mra::gateway_client_new(fake.base_url(), fake.api_key());
    const auto start = steady_clock::now();
    for (int i = 0; i < POLLS; ++i) {
        // Zero delay and a single attempt keep waiting and retries out of the timing. An empty
        // result throws, so a failed poll is never counted as a fast one.
        if (!tarvenel::mra::poll_status(client, id, milliseconds(0), 1)) throw std::runtime_error("poll failed");
    }
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// The limit: the same request bytes on one socket, reading each reply by its Content-Length.
double socket_run(FakeGateway& fake, const std::string& id) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(fake.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    // Built once, outside the clock. HTTP/1.1 keeps the connection open by default, so no
    // Connection header is needed to send it 500 times.
    const std::string request = "GET /status/" + id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fake.port()) +
                                "\r\naccept: application/json\r\nx-api-key: " + fake.api_key() + "\r\n\r\n";
    // Holds received bytes that are not yet consumed. It outlives each iteration because a reply
    // may arrive in several pieces.
    std::string buffer;
    char chunk[16384];
    const auto start = steady_clock::now();
    for (int i = 0; i < POLLS; ++i) {
        if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("send");
        }
        while (true) {
            // The blank line ends the headers; until it is there, the length may be missing or cut
            // short.
            const auto head_end = buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto cl = buffer.find("Content-Length: ");
                // Skips the 16 characters of "Content-Length: "; stoul then stops at the carriage
                // return after the digits.
                const std::size_t length = std::stoul(buffer.substr(cl + 16));
                // The 4 covers the blank line itself. With head_end at 120 and a length of 300,
                // the reply is complete at 424 bytes, and exactly those are erased so that the
                // next reply starts at position 0.
                if (buffer.size() >= head_end + 4 + length) {
                    buffer.erase(0, head_end + 4 + length);
                    break;
                }
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the peer closed the connection, which would otherwise loop forever here.
            if (n <= 0) throw std::runtime_error("recv");
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
    ::close(fd);
    return ms;
}

}  // namespace

int main() {
    const int runs = std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 7;
    FakeGateway fake;
    // Used for the submission only; client_run makes its own.
    auto client = tarvenel::mra::gateway_client_new(fake.base_url(), fake.api_key());
    tarvenel::mra::EInvoice invoice;
    invoice.invoiceIdentifier = "BENCH-1";
    const auto accepted = tarvenel::mra::submit_invoice(client, invoice, "bench-key");
    if (!accepted || accepted->invoiceIds.empty()) {
        std::fprintf(stderr, "submission to the fake gateway failed\n");
        return 1;
    }
    const std::string id = accepted->invoiceIds.front();
    std::vector<double> through_client, bare;
    for (int r = 0; r < runs; ++r) {
        // The two sides alternate, so a slow spell of the machine tends to touch both medians.
        through_client.push_back(client_run(fake, id));
        bare.push_back(socket_run(fake, id));
    }
    const double c = median(through_client);
    const double b = median(bare);
    std::printf("%d polls: gateway client %.1f ms, bare kept-alive socket %.1f ms, ratio %.2f\n", POLLS, c, b, c / b);
    // With the default 7 runs this comes to 7 + 7 + 1 = 15; a higher count means connections were
    // not reused between polls.
    std::printf("connections opened by the fake: %zu (one per client run, one per socket run, one submit)\n",
                fake.connections());
    return 0;
}
