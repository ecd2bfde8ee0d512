/*
 * Runs each text through the JSON string writer and its size calculator and holds both to one
 * expected literal, quotes included, so the two cannot disagree unnoticed on these inputs.
 */
#include "tarvenel/base/json_string.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvenel {
namespace {

struct EscapeCase {
    std::string text;
    std::string json;
};

class StringEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscape, EscapesOnlyWhatJsonRequires) {
    // The leading bracket shows that the call appends after what the string already holds instead
    // of replacing it.
    std::string out = "[";
    append_json_string(out, GetParam().text);
    EXPECT_EQ(out, "[" + GetParam().json);
    // The size counts bytes and includes both quotes: the two control characters \x01\x1f give 2 +
    // 2 * 6 = 14.
    EXPECT_EQ(json_string_size(GetParam().text), GetParam().json.size());
}

INSTANTIATE_TEST_SUITE_P(Strings, StringEscape,
                         ::testing::Values(EscapeCase{"plain", R"("plain")"}, EscapeCase{"", R"("")"},
                                           EscapeCase{"say \"hi\"", R"("say \"hi\"")"}, EscapeCase{"a\\b", R"("a\\b")"},
                                           EscapeCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
                                           EscapeCase{std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
                                           EscapeCase{std::string("nul\0end", 7), R"("nul\u0000end")"},
                                           EscapeCase{"\x1b", R"("\u001b")"},  // lower-case hex
                                           EscapeCase{"del\x7f", "\"del\x7f\""},
                                           EscapeCase{"Crème brûlée", "\"Crème brûlée\""},
                                           EscapeCase{"\xe2\x80\xa8", "\"\xe2\x80\xa8\""}));

}  // namespace
}  // namespace tarvenel
