/*
 * Runs one table of byte strings through is_valid_utf8 and to_utf8_lossy, checking for each row
 * the verdict, the exact repaired text, and that the repaired text is itself valid.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantora::text;

struct Utf8Case {
    const char* name;
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidityAndLossyRepairAgree) {
    const auto& c = GetParam();
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.bytes)));
}

// The UTF-8 bytes of U+FFFD, written as a macro so that they join onto neighbouring string
// literals.
#define R "\xEF\xBF\xBD"
// A cut-off but so far correct sequence such as E2 82 becomes one replacement, while E0 80 AF
// becomes three, since 80 cannot follow E0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(
        Utf8Case{"ascii", "plain", true, "plain"},
        Utf8Case{"korean_and_emoji", "스캔 \xF0\x9F\x98\x80", true, "스캔 \xF0\x9F\x98\x80"},
        Utf8Case{"lone_continuation", "a\x80z", false, "a" R "z"},
        Utf8Case{"overlong_two_byte", "\xC0\xAF", false, R R},
        Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", false, R R R},
        Utf8Case{"surrogate", "\xED\xA0\x80", false, R R R},
        Utf8Case{"above_10FFFF", "\xF4\x90\x80\x80", false, R R R R},
        Utf8Case{"truncated_at_end", "ok\xE2\x82", false, "ok" R},
        Utf8Case{"truncated_then_ascii", "\xE2\x82(", false, R "("},
        Utf8Case{"bad_second_byte_reread", "\xC3(", false, R "("},
        Utf8Case{"ff_fe", "\xFF\xFE", false, R R},
        Utf8Case{"nul_is_valid", std::string_view("a\0b", 3), true, std::string_view("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });
#undef R
