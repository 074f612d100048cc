#include "app/font_atlas.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>

#include "app/ui_texts.hpp"
#include "log/log.hpp"
#include "support.hpp"

namespace vantora::app {
namespace {

namespace fs = std::filesystem;
constexpr const char* k_target = "VantoraHelper::app";
const fs::path k_nanum = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

class FontAtlasTest : public ::testing::Test {
  protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }

    /// Characters of `text` that `font` has no glyph for.
    static std::u32string missing(ImFont* font, std::string_view text) {
        std::u32string absent;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            unsigned int c = 0;
            p += ImTextCharFromUtf8(&c, p, end);
            if (c >= 0x20 && !font->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
                absent += static_cast<char32_t>(c);
            }
        }
        return absent;
    }
};

TEST_F(FontAtlasTest, EveryWindowTextHasItsGlyphsAtEverySizeBeforeAndAfterTheFullBake) {
    FontAtlas fonts({k_nanum});
    fonts.load();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first frame" : "after complete()");
        for (float size : k_font_sizes) {
            ImFont* font = fonts.font(size);
            ASSERT_NE(font, nullptr);
            EXPECT_FLOAT_EQ(font->FontSize, size);
            for (auto text : k_ui_texts) {
                EXPECT_TRUE(missing(font, text).empty()) << size << "px: " << text;
            }
        }
        EXPECT_EQ(fonts.complete(), round == 0);
    }
    // User and server text: any syllable at the sizes that show it.
    for (float size : k_full_hangul_sizes) {
        EXPECT_TRUE(missing(fonts.font(size), "똠방각하 뷁 힣 가 ㄱㅎ ㅏ").empty()) << size;
    }
    EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.font(TextStyle::body));
}

TEST_F(FontAtlasTest, AtADensityEverySizeIsBakedWithThatManyPixelsPerPointAndMeasuredInPoints) {
    FontAtlas fonts({k_nanum});
    fonts.load();
    ASSERT_TRUE(fonts.complete());
    constexpr std::string_view k_text = "FTP 서비스 시작";
    auto width = [&](float size) {
        ImFont* font = fonts.font(size);
        return font
            ->CalcTextSizeA(point_size(font), FLT_MAX, 0, k_text.data(),
                            k_text.data() + k_text.size())
            .x;
    };
    const float width_at_1 = width(13);

    EXPECT_FALSE(fonts.set_density(1)) << "the same density: nothing to bake";
    for (float density : {2.0f, 1.5f}) {
        SCOPED_TRACE(density);
        ASSERT_TRUE(fonts.set_density(density));
        // The window's own texts at once, the whole Hangul block after the next frame.
        EXPECT_TRUE(fonts.pending());
        for (float size : k_font_sizes) {
            ImFont* font = fonts.font(size);
            ASSERT_NE(font, nullptr);
            EXPECT_FLOAT_EQ(font->FontSize, std::round(size * density));
            EXPECT_FLOAT_EQ(point_size(font), size);
        }
        // The same text takes about the same room in points. Hinting fits each advance to whole
        // pixels, which at 13 pixels rounds them down more than at 26 or 19.5 (measured: 74, 80
        // and 78.7 points for this text): within a tenth.
        EXPECT_NEAR(width(13), width_at_1, width_at_1 / 10);
        ASSERT_TRUE(fonts.complete());
        EXPECT_TRUE(missing(fonts.font(13), "뷁").empty());
    }
}

TEST_F(FontAtlasTest, AHiddenWindowKeepsItsOwnTextsReadyToUploadAndBakesTheRestWhenShown) {
    test::TempDir dir;
    auto font_file = dir.path() / "NanumGothic.ttf";
    fs::copy_file(k_nanum, font_file);
    FontAtlas fonts({font_file});
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    auto has_full_block = [&] { return missing(fonts.font(13), "뷁").empty(); };

    fonts.load();
    // No bake keeps the atlas's own copies of the font files (one per size) around.
    EXPECT_TRUE(atlas.ConfigData.empty());
    ASSERT_TRUE(fonts.complete());
    EXPECT_TRUE(atlas.ConfigData.empty());
    EXPECT_TRUE(has_full_block());

    fonts.release();
    EXPECT_TRUE(fonts.pending());
    EXPECT_FALSE(has_full_block());
    EXPECT_NE(atlas.TexPixelsAlpha8, nullptr) << "ready to upload without baking";
    EXPECT_TRUE(atlas.ConfigData.empty());
    for (float size : k_font_sizes) {
        for (auto text : k_ui_texts) {
            EXPECT_TRUE(missing(fonts.font(size), text).empty()) << size << "px: " << text;
        }
    }
    // Shown again: the font file is read anew for the whole block.
    ASSERT_TRUE(fonts.complete());
    EXPECT_TRUE(has_full_block());

    // A font file gone while hidden: a warning, and the toolkit's font rather than none.
    fonts.release();
    fs::remove(font_file);
    log::ScopedCapture capture;
    ASSERT_TRUE(fonts.complete());
    EXPECT_EQ(capture.messages(k_target, log::Level::warn),
              std::vector<std::string>{"한글 폰트를 다시 읽지 못함: " + font_file.string()});
    EXPECT_NE(fonts.font(13), nullptr);
    EXPECT_NE(atlas.TexPixelsAlpha8, nullptr);
}

TEST_F(FontAtlasTest, TheFirstReadableFontIsUsedAndLogged) {
    test::TempDir dir;
    auto garbage = dir.path() / "broken.ttf";
    test::write_file(garbage, "this is not a font file");
    std::vector<fs::path> candidates = {dir.path() / "missing.ttc", dir.path(), garbage, k_nanum};
    log::ScopedCapture capture;
    FontAtlas fonts(candidates);
    fonts.load();
    EXPECT_EQ(fonts.korean_font(), k_nanum);
    EXPECT_EQ(capture.messages(k_target, log::Level::info),
              std::vector<std::string>{"한글 폰트 로드 완료: " + k_nanum.string()});
    EXPECT_TRUE(capture.messages(k_target, log::Level::warn).empty());
}

TEST_F(FontAtlasTest, WithoutAnyFontEachRunWarnsOnceAndTheWindowStillHasFonts) {
    log::ScopedCapture capture;
    FontAtlas fonts({"/nonexistent/a.ttf", "/nonexistent/b.ttc"});
    fonts.load();
    fonts.load();
    EXPECT_EQ(capture.messages(k_target, log::Level::warn),
              std::vector<std::string>(2, "한글 폰트를 찾지 못함 — 한글이 □ 로 표시될 수 있음"));
    EXPECT_TRUE(fonts.korean_font().empty());
    EXPECT_FALSE(fonts.pending());
    for (float size : k_font_sizes) {
        ASSERT_NE(fonts.font(size), nullptr);
        EXPECT_TRUE(missing(fonts.font(size), "Version: 1.0.6").empty());
    }
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
}

}  // namespace
}  // namespace vantora::app
