/*
 * Checks how a program path becomes the Exec value of a desktop entry and how such values are read
 * back. Writing and parsing must be inverses for each path that can be written, while malformed
 * values are refused as a whole. Key lookup hands over the raw value, still quoted, for the parser
 * to split.
 */
#include "platform/linux/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace vantora::platform::desktop_entry {
namespace {

TEST(DesktopEntryTest, ExecValueQuotesEveryReservedCharacterAndParsesBack) {
    struct Case {
        std::string program;
        std::string value;
    };
    // Two layers of escaping apply: quoting turns a double quote into \" and the entry's string
    // rule then doubles the backslash, giving \\". A single backslash therefore ends up as four. A
    // percent sign is doubled because a lone one would start a field code.
    const Case cases[] = {
        {"/opt/vantora/VantoraHelper", R"("/opt/vantora/VantoraHelper")"},
        {"/home/kim/내 프로그램/agent", R"("/home/kim/내 프로그램/agent")"},
        {R"(/tmp/a"b)", R"("/tmp/a\\"b")"},
        {"/tmp/$HOME`id`", R"("/tmp/\\$HOME\\`id\\`")"},
        {R"(/tmp/back\slash)", R"("/tmp/back\\\\slash")"},
        {"/tmp/100%/agent %u", R"("/tmp/100%%/agent %%u")"},
        {"/tmp/semi;colon|pipe&amp>out<in*?#~()'", R"("/tmp/semi;colon|pipe&amp>out<in*?#~()'")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto value = exec_value(c.program);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, c.value);
        auto args = parse_exec(*value);
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, std::vector<std::string>{c.program});
    }
}

// An empty path names no program, and control characters are refused rather than altered.
TEST(DesktopEntryTest, PathsThatCannotBeWrittenAreRefused) {
    EXPECT_FALSE(exec_value(""));
    EXPECT_FALSE(exec_value("/tmp/line\nbreak"));
    EXPECT_FALSE(exec_value("/tmp/tab\there"));
}

TEST(DesktopEntryTest, ParsesOtherProgramsEntriesAndRejectsMalformedOnes) {
    EXPECT_EQ(parse_exec("firefox %u"), std::nullopt) << "a field code is not a plain argument";
    EXPECT_EQ(parse_exec("/usr/bin/app --flag"),
              (std::vector<std::string>{"/usr/bin/app", "--flag"}));
    EXPECT_EQ(parse_exec(R"("/usr/bin/my app" -x)"),
              (std::vector<std::string>{"/usr/bin/my app", "-x"}));
    EXPECT_EQ(parse_exec(R"("/unterminated)"), std::nullopt);
    EXPECT_EQ(parse_exec(R"(bad\q)"), std::nullopt);
}

TEST(DesktopEntryTest, FindsKeysOnlyInTheDesktopEntryGroup) {
    // The spaces around "=" and the carriage return must be dropped, but the quotes kept. "Name"
    // stands only in the action group, so it must not be found.
    std::string content =
        "# comment\n[Desktop Entry]\nType=Application\nExec = \"/a b\"\r\nHidden=false\n"
        "[Desktop Action x]\nExec=/other\nName=x\n";
    EXPECT_EQ(find_value(content, "Exec"), "\"/a b\"");
    EXPECT_EQ(find_value(content, "Hidden"), "false");
    EXPECT_EQ(find_value(content, "Name"), std::nullopt);
}

}  // namespace
}  // namespace vantora::platform::desktop_entry
