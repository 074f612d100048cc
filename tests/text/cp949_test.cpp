#include "text/cp949.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantora::text;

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
