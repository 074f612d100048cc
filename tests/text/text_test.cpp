#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "text/ascii.hpp"
#include "text/cp949.hpp"
#include "text/json_string.hpp"
#include "text/printable.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

using namespace vantora::text;

TEST(TrimUnicodeWhitespace, RemovesOnlyWhiteSpaceAtTheEnds) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\u00a0a b\u2028\n"), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\u3000"), "");
    EXPECT_EQ(trim_unicode_whitespace("\xff x \xff"), "\xff x \xff");  // broken bytes are kept
    EXPECT_EQ(trim_unicode_whitespace("한"), "한");
    EXPECT_EQ(trim_unicode_whitespace("  a b  "), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\u00A0스캔 폴더\u2003"), "스캔 폴더");
    EXPECT_EQ(trim_unicode_whitespace("스캔"), "스캔");  // its last byte is no space
    EXPECT_EQ(trim_unicode_whitespace(" \n\t "), "");
}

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

#define R "\xEF\xBF\xBD"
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
TEST(Cp949, TextThatDoesNotComeBackIsNotRepresentable) {
    struct Case {
        std::string utf8;
        std::optional<std::string> cp949;
    };
    const std::vector<Case> cases = {
        {"scan_01.pdf", "scan_01.pdf"},
        {"스캔.pdf", "\xBD\xBA\xC4\xB5.pdf"},
        {"갂", "\x81\x41"},                                  // in CP949's extension, not in EUC-KR
        {"scan\xF3\xA0\x80\x81.pdf", std::nullopt},          // U+E0001 LANGUAGE TAG
        {"\xF3\xA0\x81\x81", std::nullopt},                  // U+E0041 TAG LATIN CAPITAL LETTER A
        {"스캔\xF3\xA0\x81\xBF", std::nullopt},              // U+E007F CANCEL TAG
        {"\xF3\xA0\x80\x80\xF3\xA0\x80\xA0", std::nullopt},  // U+E0000, U+E0020
    };
    for (const auto& c : cases) {
        const auto converted = utf8_to_cp949(c.utf8);
        EXPECT_EQ(converted, c.cp949) << c.utf8;
        if (converted) {
            EXPECT_EQ(cp949_to_utf8(*converted), c.utf8) << c.utf8;
        }
    }
}

// Names as Korean devices send them: CP949 both ways, exact, with every failure a refusal rather
// than a guess (no transliteration, no skipped bytes).
TEST(Cp949, ConvertsExactlyAndRefusesWhatItCannotRepresent) {
    struct Case {
        std::string cp949;
        std::string utf8;
    };
    const std::vector<Case> both_ways = {
        {"", ""},
        {"scan_01.pdf", "scan_01.pdf"},
        {"\xBD\xBA\xC4\xB5_001.pdf", "스캔_001.pdf"},  // KS X 1001 syllables
        {"/\xBF\xB5\xBE\xF7\xBA\xCE", "/영업부"},      // a folder path: '/' stays
        {"\x81\x41", "갂"},                            // an extension (UHC) syllable
        {"\xC8\xFE", "힝"},                            // last KS X 1001 syllable
        {"\xC5\xC2\xB5\xE5 a.txt", "태드 a.txt"},
    };
    for (const auto& c : both_ways) {
        EXPECT_EQ(cp949_to_utf8(c.cp949), c.utf8) << c.utf8;
        EXPECT_EQ(utf8_to_cp949(c.utf8), c.cp949) << c.utf8;
    }
    for (const std::string bad : {"caf\xE9.pdf", "\xBD", "\xFF\xFF", "\x80", "\xC8\x41"}) {
        EXPECT_EQ(cp949_to_utf8(bad), std::nullopt) << bad;
    }
    // Not UTF-8, or a character the code page lacks (an emoji, a Thai letter).
    for (const std::string bad : {"\xBD\xBA", "\xED\xA0\x80", "😀.pdf", "ก"}) {
        EXPECT_EQ(utf8_to_cp949(bad), std::nullopt) << bad;
    }
}

// Text for a terminal or a log line: each case's bytes and what is shown of them.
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
        {"a\\x1b", "a\\\\x1b"},                    // a backslash itself: the name "\x1b" literally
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
        } else if (kind == 'u') {  // \u{NN}: a C1 control as UTF-8
            out += '\xC2';
            out += hex(i + 2);
            i += 4;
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
                                  {"list", {"\xc2\x80", 1}}};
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
    EXPECT_NE(shown.find("스캔 \xc2\xa0é"), std::string::npos) << shown;  // printable text stays
    EXPECT_EQ(json_printable(R"({"a":"plain"})"), R"({"a":"plain"})");
}
