// Quantities as the return messages write them.

#include "purchasing/returns.hpp"

#include <gtest/gtest.h>

namespace tarvenel::store::purchasing {
namespace {

// The negative cases matter most below one unit: -250 / 1000 is 0 in integer division, which has
// no sign, so the minus must be written separately to give -0.250.
TEST(FormatQtyMilli, WholeUnitsBareAndPartsWithThreeDigits) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0"},         {2000, "2"},     {10000, "10"},   {1500, "1.500"},           {250, "0.250"},
        {5, "0.005"},     {7500, "7.500"}, {1001, "1.001"}, {123456789, "123456.789"}, {-1500, "-1.500"},
        {-250, "-0.250"},
    };
    for (const auto& [qty, text] : cases) EXPECT_EQ(format_qty_milli(qty), text) << qty;
}

}  // namespace
}  // namespace tarvenel::store::purchasing
