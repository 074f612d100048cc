#include "text/json_string.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace vantora::text;

// The JSON writer must match nlohmann::json::dump (ensure_ascii off, invalid UTF-8 replaced)
// byte for byte: the service has always received that form.
std::string nlohmann_dump(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonString, MatchesTheJsonLibraryOnEveryByteAndOnOddSequences) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) {
        every_byte += static_cast<char>(b);
    }
    const std::vector<std::string> samples = {
        "",
        "plain",
        "quote \" backslash \\ slash / del \x7F",
        "\b\f\n\r\t\x01\x1F",
        "스캔 \xF0\x9F\x98\x80",
        every_byte,
        "\xE2\x82(\xC3\xED\xA0\x80\xF4\x90\x80\x80 end\xE2",
        R"({"eqIp":"10.0.0.1","eqOids":[{"oid":".1","val":"a\"b"}]})",
    };
    for (const auto& sample : samples) {
        const auto expected = nlohmann_dump(sample);
        EXPECT_EQ(json_string(sample), expected);
        EXPECT_EQ(json_escaped_size(sample) + 2, expected.size());
        // Twice: the literal of the literal, without the outer quotes of the first.
        const auto twice = nlohmann_dump(expected);
        std::string out;
        append_json_escaped(out, sample, 2);
        EXPECT_EQ("\"\\\"" + out + "\\\"\"", twice);
        EXPECT_EQ(json_escaped_size(sample, 2), out.size());
    }
}

// glibc's iconv drops the tag characters (U+E0000 to U+E007F) on the way to CP949 without an
// error, so two names that differ only in them would list as the same bytes: a conversion must
// come back to the text it started from.
