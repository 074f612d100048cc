/*
 * Checks that trimming works on whole Unicode characters, not single bytes, and touches the two
 * ends only.
 */
#include "text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vantora::text;

TEST(TrimUnicodeWhitespace, RemovesOnlyWhiteSpaceAtTheEnds) {
    // The inner space stays; the no-break space U+00A0 and the line separator U+2028 go like the
    // ASCII ones.
    EXPECT_EQ(trim_unicode_whitespace(" \t\u00a0a b\u2028\n"), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\u3000"), "");
    EXPECT_EQ(trim_unicode_whitespace("\xff x \xff"), "\xff x \xff");  // broken bytes are kept
    EXPECT_EQ(trim_unicode_whitespace("한"), "한");
    EXPECT_EQ(trim_unicode_whitespace("  a b  "), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\u00A0스캔 폴더\u2003"), "스캔 폴더");
    EXPECT_EQ(trim_unicode_whitespace("스캔"), "스캔");  // its last byte is no space
    EXPECT_EQ(trim_unicode_whitespace(" \n\t "), "");
}
