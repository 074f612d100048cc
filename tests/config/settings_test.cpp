/*
 * Checks that expand_home swaps the tilde for HOME only in a leading "~/" and leaves other paths
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config.hpp"

using namespace vantora;

TEST(ConfigPaths, ExpandHomeOnlyForTildeSlash) {
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(config::expand_home("~/Scans"), "/home/u/Scans");
    EXPECT_EQ(config::expand_home("~"), "~");
    EXPECT_EQ(config::expand_home(""), "");
    EXPECT_EQ(config::expand_home("/abs/~/x"), "/abs/~/x");
}
