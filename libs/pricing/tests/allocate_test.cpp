// Largest-remainder allocation against a plain statement of it: every part its floor share, then
// one unit each to the parts in the order (remainder descending, position ascending) until the
// amount is met. Random amounts and weights, over the counts whose remainders the engine keeps and
// past them, where it picks the units one at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "tarvenel/pricing/arithmetic.hpp"

namespace tarvenel::pricing {
namespace {

__extension__ typedef __int128 Wide;

// Non-negative amounts over positive weights whose products fit in 128 bits: the parts as stated.
std::vector<std::int64_t> stated(std::int64_t amount, const std::vector<std::int64_t>& weights) {
    const Wide total = std::accumulate(weights.begin(), weights.end(), Wide{0});
    std::vector<std::int64_t> parts(weights.size());
    std::vector<std::pair<Wide, std::size_t>> order;
    Wide given = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const Wide product = Wide{amount} * weights[i];
        parts[i] = static_cast<std::int64_t>(product / total);
        given += parts[i];
        order.emplace_back(product % total, i);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (std::size_t k = 0; given < amount; ++k, ++given) ++parts[order[k].second];
    return parts;
}

TEST(Allocate, GivesTheLargestRemaindersTheUnitsInOrder) {
    std::mt19937_64 random(20261217);
    struct Shape {
        std::size_t count;
        std::int64_t max_weight;
        std::int64_t max_amount;
    };
    // Few weights with many ties, a bill over a long basket, weights in the millions, and counts
    // past what the engine keeps.
    const Shape shapes[] = {{3, 4, 20}, {10, 3, 1000}, {200, 40000, 500000}, {512, 1000000, 10000000},
                            {513, 7, 10000}, {900, 1000, 100000}};
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 200; ++round) {
            std::vector<std::int64_t> weights(shape.count);
            for (auto& w : weights) w = 1 + static_cast<std::int64_t>(random() % shape.max_weight);
            if (round % 3 == 0) weights[random() % shape.count] = 0;
            const auto amount = static_cast<std::int64_t>(random() % shape.max_amount);
            std::vector<std::int64_t> parts(shape.count);
            ASSERT_EQ(allocate(amount, weights.data(), parts.data(), static_cast<std::uint32_t>(shape.count)),
                      Status::ok);
            ASSERT_EQ(parts, stated(amount, weights)) << shape.count << " weights, amount " << amount;
            std::vector<std::int64_t> negated(shape.count);
            ASSERT_EQ(allocate(-amount, weights.data(), negated.data(), static_cast<std::uint32_t>(shape.count)),
                      Status::ok);
            for (auto& p : negated) p = -p;
            ASSERT_EQ(negated, parts) << "a negative amount is split as its magnitude";
        }
    }
}

}  // namespace
}  // namespace tarvenel::pricing
