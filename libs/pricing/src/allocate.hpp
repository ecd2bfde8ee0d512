#pragma once
// Largest-remainder allocation over weights read through a function, so the basket can share a
// pool's discount over its own lines without a scratch array.

#include <cstdint>

#include "wide.hpp"

namespace tarvenel::pricing::detail {

// weight(i) gives the i-th weight; put(i, part) receives each part, possibly more than once (the
// floor share first, then the share with its extra unit). Parts go out only through put.
template <class Weight, class Put>
Status allocate_by(std::int64_t amount, std::uint32_t count, Weight weight, Put put) noexcept {
    Wide total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += weight(i);
    if (total == 0) return Status::allocation_without_weight;

    // Work on a non-negative amount over a positive total so that floor shares and their remainders
    // mean the same thing for every sign; the signs come back on each part.
    const Wide amount_abs = magnitude(amount);
    const bool weights_negated = total < 0;
    if (weights_negated) total = -total;

    const auto floor_share = [&](std::uint32_t i, Wide& remainder) {
        const std::int64_t w = weight(i);
        const Wide weight_abs = weights_negated ? -Wide{w} : Wide{w};
        std::int64_t product;
        if (w == 0) {
            remainder = 0;
            return Wide{0};
        }
        if (fits(amount_abs) && fits(weight_abs) &&
            mul_64(static_cast<std::int64_t>(amount_abs), static_cast<std::int64_t>(weight_abs), product)) {
            return div_floor(product, total, remainder);
        }
        return div_floor(amount_abs * weight_abs, total, remainder);
    };

    // Up to this many parts the remainders are kept (on the stack), so that the units the floors
    // leave go out in one more pass instead of a pass per unit.
    constexpr std::uint32_t kept_remainders = 512;
    const bool keep = count <= kept_remainders && fits(total);
    std::int64_t remainders[kept_remainders];
    std::int64_t largest = 0;

    Wide allotted = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Wide remainder;
        const Wide share = floor_share(i, remainder);
        std::int64_t part;
        if (narrow(amount < 0 ? -share : share, part) != Status::ok) return Status::overflow;
        allotted += share;
        put(i, part);
        if (keep) {
            remainders[i] = static_cast<std::int64_t>(remainder);  // below the total, which fits
            if (remainders[i] > largest) largest = remainders[i];
        }
    }
    if (amount_abs == allotted) return Status::ok;

    if (keep) {
        // The units go to the parts in the order (remainder descending, position ascending): to
        // every part whose remainder is above the threshold, the remainder of the last unit's
        // part, then to the first parts whose remainder is at it.
        const auto units = static_cast<std::int64_t>(amount_abs - allotted);
        const auto at_least = [&](std::int64_t r) {
            std::int64_t n = 0;
            for (std::uint32_t i = 0; i < count; ++i) n += remainders[i] >= r ? 1 : 0;
            return n;
        };
        std::int64_t low = 0;  // every remainder is at least 0: as many as parts, more than units
        std::int64_t high = largest;
        while (low < high) {
            const std::int64_t middle = low + (high - low + 1) / 2;
            if (at_least(middle) >= units) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        std::int64_t at_threshold = units - at_least(low + 1);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (remainders[i] < low || (remainders[i] == low && at_threshold-- <= 0)) continue;
            Wide remainder;
            const Wide share = floor_share(i, remainder) + 1;
            std::int64_t part;
            if (narrow(amount < 0 ? -share : share, part) != Status::ok) return Status::overflow;
            put(i, part);
        }
        return Status::ok;
    }

    // The floors fall short by fewer units than there are parts. Each unit goes to the next part in
    // the order (remainder descending, position ascending): the best one strictly after the last
    // pick, so no part is marked and none picked twice.
    Wide last_remainder = -1;
    std::uint32_t last_index = 0;
    for (Wide left = amount_abs - allotted; left > 0; --left) {
        bool found = false;
        Wide best_remainder = 0;
        Wide best_share = 0;
        std::uint32_t best_index = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            Wide remainder;
            const Wide share = floor_share(i, remainder);
            const bool after_last =
                last_remainder < 0 || remainder < last_remainder || (remainder == last_remainder && i > last_index);
            if (after_last && (!found || remainder > best_remainder)) {
                found = true;
                best_remainder = remainder;
                best_share = share;
                best_index = i;
            }
        }
        std::int64_t part;
        if (narrow(amount < 0 ? -(best_share + 1) : best_share + 1, part) != Status::ok) return Status::overflow;
        put(best_index, part);
        last_remainder = best_remainder;
        last_index = best_index;
    }
    return Status::ok;
}

}  // namespace tarvenel::pricing::detail
