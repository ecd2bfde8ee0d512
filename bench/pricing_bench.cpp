// A 200-line basket worked on step by step natively through the pricing engine's C interface, the
// way the page works on it through the WebAssembly module: the basket kept in the engine, each step
// a line added, changed or removed, or the bill's discount given or taken off, then the basket
// priced. Writes the basket's slots (little-endian 64-bit) for the wasm bench to run the very same
// steps, and prints the median time per priced step, the starting basket's totals and a sum over
// the totals of every step of one round of the steps over each line.
//
//   pricing_bench SLOTS_FILE [ITERATIONS]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A line in slots put in place (replace) or inserted, its quantity times `qty_times`, with a manual
// percent.
constexpr bool insert = false;
constexpr bool replace = true;

void put(bool in_place, std::uint32_t index, const std::int64_t* s, std::int64_t qty_times = 1,
         std::int64_t manual_bps = 0) {
    const bool percent = s[5] == 1;
    const std::int32_t status =
        pricing_kept_put(static_cast<std::int32_t>(index), in_place ? 1 : 0, s[0], s[1] * qty_times, static_cast<std::int32_t>(s[2]),
           static_cast<double>(s[3]), s[4], static_cast<std::int32_t>(s[5]), percent ? static_cast<double>(s[6]) : 0,
           percent ? 0 : s[6], static_cast<double>(s[7]), static_cast<double>(s[8]), static_cast<double>(s[9]),
           manual_bps > 0 ? 1 : 0, static_cast<double>(manual_bps), 0);
    if (status != 0) {
        std::fprintf(stderr, "line %u was refused\n", index);
        std::exit(1);
    }
}

void price(std::int32_t bill_bps) {
    if (pricing_kept_price(bill_bps > 0 ? 1 : 0, bill_bps) != 0) {
        std::fprintf(stderr, "the basket was refused\n");
        std::exit(1);
    }
}

// Step `step` (0 to 8) of the round over line k, as pricing_wasm_steps.ts runs it: a scan of k's item
// again, its quantity doubled, a 10% line discount on it, a scan of the next line's item and its
// void, a 5% bill discount given and taken off, the void of the first scan, and line k put back as
// it was, so that a round leaves the basket as it found it.
void run_step(const std::vector<std::int64_t>& slots, std::uint32_t k, int step) {
    const std::int64_t* line_k = slots.data() + k * abi::line_in_slots;
    const std::int64_t* line_j = slots.data() + ((k + 1) % lines) * abi::line_in_slots;
    switch (step) {
        case 0: put(insert, lines, line_k); break;
        case 1: put(replace, k, line_k, 2); break;
        case 2: put(replace, k, line_k, 2, 1000); break;
        case 3: put(insert, lines + 1, line_j); break;
        case 4: pricing_kept_remove(lines + 1, 1); break;
        case 5: break;
        case 6: break;
        case 7: pricing_kept_remove(lines, 1); break;
        case 8: put(replace, k, line_k); break;
    }
    price(step == 5 ? 500 : 0);
}

constexpr int steps_per_line = 9;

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

    pricing_kept_clear();
    for (std::uint32_t i = 0; i < lines; ++i) put(insert, i, slots.data() + i * abi::line_in_slots);
    price(0);
    const std::int64_t* totals = pricing_kept();
    char start_totals[128];
    std::snprintf(start_totals, sizeof start_totals, "%lld,%lld,%lld,%lld", static_cast<long long>(totals[0]),
                  static_cast<long long>(totals[1]), static_cast<long long>(totals[2]),
                  static_cast<long long>(totals[3]));
    // Every step's totals summed over one round on each line: the module must price each step alike.
    std::int64_t steps_sum = 0;
    for (std::uint32_t k = 0; k < lines; ++k) {
        for (int step = 0; step < steps_per_line; ++step) {
            run_step(slots, k, step);
            steps_sum += totals[0] + 3 * totals[1] + 5 * totals[2] + 7 * totals[3];
        }
    }

    std::uint32_t at = 0;
    const auto next_step = [&] {
        run_step(slots, (at / steps_per_line) % lines, static_cast<int>(at % steps_per_line));
        ++at;
    };
    // Many short rounds: on a shared machine the fastest shows the code, the median the run.
    const int per_round = iterations / rounds_count > 0 ? iterations / rounds_count : 1;
    for (int i = 0; i < iterations / 4; ++i) next_step();  // warm-up
    std::vector<double> rounds;
    for (int r = 0; r < rounds_count; ++r) {
        rounds.push_back(tarvenel::bench::elapsed_ms([&] {
                             for (int i = 0; i < per_round; ++i) next_step();
                         }) *
                         1e6 / per_round);
    }
    std::printf("lines=%u\n", lines);
    std::printf("native_ns=%.0f\n", tarvenel::bench::median(rounds));
    std::printf("native_fastest_ns=%.0f\n", *std::min_element(rounds.begin(), rounds.end()));
    std::printf("totals=%s\n", start_totals);
    std::printf("steps_sum=%lld\n", static_cast<long long>(steps_sum));
    return 0;
}
