#include "ftp/path.hpp"

#include <gtest/gtest.h>

using vantora::ftp::resolve_virtual;

TEST(VirtualPath, ResolvesRelativeAndAbsoluteAndRefusesEscapes) {
    struct Case {
        const char* cwd;
        std::string arg;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/", "", "/"},
        {"/a/b", "", "/a/b"},
        {"/a", "scan.pdf", "/a/scan.pdf"},
        {"/a", "/x/./y//z", "/x/y/z"},
        {"/a/b", "../c", "/a/c"},
        {"/a/b", "../..", "/"},
        {"/", "스캔/문서.pdf", "/스캔/문서.pdf"},
        {"/", "..", std::nullopt},
        {"/a", "../../etc/passwd", std::nullopt},
        {"/", "/../etc", std::nullopt},
        {"/", "a/../../b", std::nullopt},
        {"/", "..\\..\\etc", std::nullopt},
        {"/", "dir\\file", std::nullopt},
        {"/", std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_virtual(c.cwd, c.arg), c.expected) << c.cwd << " + " << c.arg;
    }
}
