#include "text/printable.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "text/utf8.hpp"

using namespace vantora::text;

TEST(Printable, EscapesControlsBackslashAndBrokenBytesAndNothingElse) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"scan_01.pdf", "scan_01.pdf"},
        {"스캔 결과 \xF0\x9F\x98\x80.pdf", "스캔 결과 \xF0\x9F\x98\x80.pdf"},  // Hangul, an emoji
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"scan\x1b[2J\x1b]0;owned\x07.pdf", "scan\\x1b[2J\\x1b]0;owned\\x07.pdf"},
        {std::string_view("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},  // NUL, C0, DEL
        {"\xC2\x85\xC2\x9B"
         "1m\xC2\x9F",
         "\\u{85}\\u{9b}1m\\u{9f}"},               // C1 (NEL, CSI, APC)
        {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},  // U+00A0 and © are the first after C1
        // Invisible characters that reorder or break a line: the marks, the embeddings and
        // overrides, the isolates, the Arabic letter mark, the line and paragraph separators.
        {"scan\u202Efdp.exe", "scan\\u{202e}fdp.exe"},
        {"\u200E\u200F\u202A\u202B\u202C\u202D",
         "\\u{200e}\\u{200f}\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"\u2066\u2067\u2068\u2069\u061C", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}\\u{061c}"},
        {"a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        // Their neighbours are ordinary text: zero-width joiner (emoji sequences), ‰, ⁥, ؛.
        {"\u200D\u2030\u2065\u2070\u061B\u061D", "\u200D\u2030\u2065\u2070\u061B\u061D"},
        {"a\\x1b", "a\\\\x1b"},  // a backslash itself: the name "\x1b" literally
        {"\xFF\xFE", "\\xff\\xfe"},
        {"a\x80z", "a\\x80z"},                                    // a lone continuation byte
        {"\xC0\xAF", "\\xc0\\xaf"},                               // overlong
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                      // a surrogate
        {"ok\xE2\x82", "ok\\xe2\\x82"},                           // truncated at the end
        {"\xE2\x82(\xF0\x9F\x98", "\\xe2\\x82(\\xf0\\x9f\\x98"},  // truncated, then more
        {"\xC2\n", "\\xc2\\n"},                                   // a lead byte, then a control
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_printable(c.text), c.shown) << c.shown;
        std::string storage;
        EXPECT_EQ(printable_view(c.text, storage), c.shown) << c.shown;
        EXPECT_EQ(printable_prefix(c.text) == c.text.size(), c.text == c.shown) << c.shown;
    }
    // Nothing to escape: the text itself, no copy.
    std::string storage;
    const std::string_view plain = "스캔 scan.pdf";
    EXPECT_EQ(printable_view(plain, storage).data(), plain.data());
    EXPECT_TRUE(storage.empty());
}

namespace {

// The reverse of to_printable, for the check that its output reads back one way only.
std::string unescape(std::string_view shown) {
    const auto hex = [&](std::size_t at) {
        return static_cast<char>(std::stoi(std::string(shown.substr(at, 2)), nullptr, 16));
    };
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            out += shown[i];
            continue;
        }
        const char kind = shown[++i];
        if (kind == 'x') {
            out += hex(i + 1);
            i += 2;
        } else if (kind == 'u') {  // \u{NN} or \u{NNNN}: a code point below U+0800
            const auto end = shown.find('}', i);
            const auto c = std::stoi(std::string(shown.substr(i + 2, end - i - 2)), nullptr, 16);
            if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (c & 0x3F));
            i = end;
        } else {
            out += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
        }
    }
    return out;
}

}  // namespace

TEST(Printable, EveryPairOfBytesShowsAsWellFormedTextWithoutControlsAndReadsBack) {
    std::string pair(2, '\0');
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            pair[0] = static_cast<char>(a);
            pair[1] = static_cast<char>(b);
            for (const std::string& text : {pair, pair + "\xE2\x82", "\xF0\x9F" + pair}) {
                const auto shown = to_printable(text);
                ASSERT_TRUE(is_valid_utf8(shown)) << a << " " << b;
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    const auto c = static_cast<unsigned char>(shown[i]);
                    ASSERT_TRUE(c >= 0x20 && c != 0x7F) << a << " " << b;
                    ASSERT_FALSE(c == 0xC2 && static_cast<unsigned char>(shown[i + 1]) < 0xA0)
                        << a << " " << b;
                }
                ASSERT_EQ(unescape(shown), text) << a << " " << b;
            }
        }
    }
}

// The --json outputs: the JSON writer leaves DEL and C1 controls raw inside strings.
TEST(Printable, JsonKeepsItsValueButLosesTheBytesATerminalActsOn) {
    const nlohmann::json value = {{"name",
                                   "scan\x7f\xc2\x9b"
                                   "2J\xc2\x85 스캔 \xc2\xa0é"},
                                  {"list", {"\xc2\x80", 1}},
                                  {"sysName", "lp\u202Efdp.exe\u2066\u2069\u200E\u2028\u061C"}};
    const auto dumped = value.dump();
    const auto shown = json_printable(dumped);
    EXPECT_EQ(nlohmann::json::parse(shown), value);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        EXPECT_NE(byte, 0x7F) << i;
        if (byte == 0xC2) {
            EXPECT_GE(static_cast<unsigned char>(shown[i + 1]), 0xA0) << i;
        }
    }
    for (const std::string hidden : {"\u202E", "\u2066", "\u2069", "\u200E", "\u2028", "\u061C"}) {
        EXPECT_EQ(shown.find(hidden), std::string::npos) << shown;
    }
    EXPECT_NE(shown.find(R"(lp\u202efdp.exe\u2066\u2069\u200e\u2028\u061c)"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("스캔 \xc2\xa0é"), std::string::npos) << shown;  // printable text stays
    EXPECT_EQ(json_printable(R"({"a":"plain"})"), R"({"a":"plain"})");
}
