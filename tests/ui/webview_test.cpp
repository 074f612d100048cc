#include <gtest/gtest.h>

#include "platform/browser_window.hpp"

namespace vantora::platform {
namespace {

using namespace std::string_literals;

TEST(SystemStringTest, NulCharactersAreDroppedAndInvalidUtf8Fails) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://127.0.0.1/start_chat", "https://127.0.0.1/start_chat"},
        {"https://host\0/start\0_chat"s, "https://host/start_chat"},
        {"고장·소모품 신청"s, "고장·소모품 신청"},
        {"\0\0"s, ""},
        {"https://\xff/start_chat", std::nullopt},
        {"\xea\xb0"s, std::nullopt},  // a Hangul syllable cut short
        {"\xc0\x80"s, std::nullopt},  // an over-long NUL is no way around the rule
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_system_string(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace vantora::platform
