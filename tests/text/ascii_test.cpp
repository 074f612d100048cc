#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vantora::text;

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equals_ascii_ignore_case("AnonYMous", "anonymous"));
    EXPECT_FALSE(equals_ascii_ignore_case("anonymous ", "anonymous"));
    EXPECT_FALSE(equals_ascii_ignore_case("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
    EXPECT_EQ(to_ascii_lower("UTF-8 Ä"), "utf-8 Ä");
}

TEST(AsciiTrim, TrimsOnlyTheGivenAsciiSetAtTheEnds) {
    EXPECT_EQ(trim_ascii(" \t\r\n a b \v\f"), "a b");
    EXPECT_EQ(trim_ascii(" \t a\n \t", k_ascii_blanks), "a\n");  // header and filter blanks only
    EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // never non-ASCII
    EXPECT_EQ(trim_ascii(" \t\n"), "");
    EXPECT_EQ(trim_ascii(""), "");
}

// Text in, whether it is well-formed, and its lossy repair (each maximal ill-formed subpart one
// U+FFFD, as in the Unicode standard's "U+FFFD substitution of maximal subparts").
