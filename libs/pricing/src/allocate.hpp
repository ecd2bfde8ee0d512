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

    Wide allotted = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Wide remainder;
        const Wide share = floor_share(i, remainder);
        std::int64_t part;
        if (narrow(amount < 0 ? -share : share, part) != Status::ok) return Status::overflow;
        allotted += share;
        put(i, part);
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
