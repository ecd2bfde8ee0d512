/*
 * Checks that a host counts as lying under the reserved domain only when its last label is the
 * word invalid, in upper or lower case.
 */
#include "tarvenel/base/host_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvenel::host_name {
namespace {

struct HostCase {
    std::string host;
    bool invalid;
};

class UnderInvalidDomain : public ::testing::TestWithParam<HostCase> {};

TEST_P(UnderInvalidDomain, RefusesOnlyTheReservedDomain) {
    EXPECT_EQ(under_invalid_domain(GetParam().host), GetParam().invalid) << GetParam().host;
}

// One trailing dot is ignored, so shop.invalid. matches. The word must be a whole label and the
// last one: notinvalid and invalid.lan do not match, nor do an empty host and a lone dot.
INSTANTIATE_TEST_SUITE_P(Names, UnderInvalidDomain,
                         ::testing::Values(HostCase{"no-such-host.invalid", true}, HostCase{"a.b.INVALID", true},
                                           HostCase{"shop.invalid.", true}, HostCase{"invalid", true},
                                           HostCase{"Invalid.", true}, HostCase{"notinvalid", false},
                                           HostCase{"shop.invalid.lan", false}, HostCase{"invalid.lan", false},
                                           HostCase{"shop-pc", false}, HostCase{"192.168.1.20", false},
                                           HostCase{"", false}, HostCase{".", false}));

}  // namespace
}  // namespace tarvenel::host_name
