// Trimming and cutting of the texts a till reports.

#include "printing/print_log.hpp"

#include <gtest/gtest.h>

namespace tarvenel::store::printing {
namespace {

// Runs a table of texts through trim_and_cut, which strips white space at both ends, Unicode
// spaces included, before it applies the limit.
TEST(PrintLogText, TrimAndCutCountCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // The padded abc with limit 2 gives ab, because the leading spaces are gone before counting
    // starts.
    const std::vector<Case> cases = {
        {"  abc  ", 2, "ab"}, {"\u3000\u00A0abc\n\t", 8, "abc"},
        {"ééé", 2, "éé"},     {"𝄞𝄞𝄞", 1, "𝄞"},
        {" a 𝄞 ", 3, "a 𝄞"},  {"   ", 5, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_and_cut(c.text, c.limit), c.expected) << c.text;
}

}  // namespace
}  // namespace tarvenel::store::printing
