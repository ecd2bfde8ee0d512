// A 200-line basket priced natively through the pricing engine's C interface, the way the page
// prices it through the WebAssembly module: the basket's slots copied into the work area, then one
// call. Writes the basket's slots (little-endian 64-bit) for the wasm bench to price the very same
// lines, and prints the median time per basket and the totals.
//
//   pricing_bench SLOTS_FILE [ITERATIONS]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "bench_timing.hpp"
#include "tarvenel/pricing/abi.hpp"

namespace {

namespace abi = tarvenel::pricing::abi;

constexpr std::uint32_t lines = 200;
constexpr int rounds_count = 41;

// A shop's basket: mostly standard and zero-rated lines, bottles with a levy, weighed goods, a
// few percent and amount rules and multibuy pools over repeated items. Fixed seed: the same
// basket every run.
std::vector<std::int64_t> basket() {
    std::vector<std::int64_t> slots(lines * abi::line_in_slots, 0);
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    const auto next = [&](std::uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::int64_t>((seed >> 33) % bound);
    };
    for (std::uint32_t i = 0; i < lines; ++i) {
        std::int64_t* s = slots.data() + i * abi::line_in_slots;
        const std::int64_t kind = next(10);
        s[0] = 500 + next(30000);                                   // unit price
        s[1] = kind < 2 ? 100 + next(3000) : 1000 * (1 + next(4));  // weighed or units
        const std::int64_t treatment = next(10) < 6 ? 0 : next(10) < 8 ? 1 : 2;
        s[2] = treatment;
        s[3] = treatment == 0 ? 1500 : 0;
        s[4] = treatment == 0 && next(10) == 0 ? 300 : 0;  // a bottle levy
        if (kind == 2) {
            s[5] = 1, s[6] = 500 + next(2000);  // percent off
        } else if (kind == 3) {
            s[5] = 2, s[6] = 1 + next(200);  // amount off each unit
        } else if (kind == 4) {
            s[5] = 3, s[7] = 3, s[8] = 2, s[9] = 1 + next(20);  // buy 3 pay 2 pools
        }
        if (s[4] > 0 && s[0] < 1000) s[0] = 1000;
    }
    return slots;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pricing_bench SLOTS_FILE [ITERATIONS]\n");
        return 2;
    }
    const int iterations = argc > 2 ? std::atoi(argv[2]) : 20000;
    const std::vector<std::int64_t> slots = basket();
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(slots.data()), static_cast<std::streamsize>(slots.size() * 8));

    std::int64_t* work = pricing_work();
    const auto price = [&] {
        std::memcpy(work, slots.data(), slots.size() * sizeof(std::int64_t));
        if (pricing_price_basket(lines, 0, 0) != 0) {
            std::fprintf(stderr, "the basket was refused\n");
            std::exit(1);
        }
    };
    // Many short rounds: on a shared machine the fastest shows the code, the median the run.
    const int per_round = iterations / rounds_count > 0 ? iterations / rounds_count : 1;
    for (int i = 0; i < iterations / 4; ++i) price();  // warm-up
    std::vector<double> rounds;
    for (int r = 0; r < rounds_count; ++r) {
        rounds.push_back(tarvenel::bench::elapsed_ms([&] {
                             for (int i = 0; i < per_round; ++i) price();
                         }) *
                         1e6 / per_round);
    }
    const std::int64_t* totals = work + lines * (abi::line_in_slots + abi::line_out_slots);
    std::printf("lines=%u\n", lines);
    std::printf("native_ns=%.0f\n", tarvenel::bench::median(rounds));
    std::printf("native_fastest_ns=%.0f\n", *std::min_element(rounds.begin(), rounds.end()));
    std::printf("totals=%lld,%lld,%lld,%lld\n", static_cast<long long>(totals[0]), static_cast<long long>(totals[1]),
                static_cast<long long>(totals[2]), static_cast<long long>(totals[3]));
    return 0;
}
