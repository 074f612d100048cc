#include "app/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/font_atlas.hpp"

namespace vantora::app {
namespace {

class ThemeTest : public ::testing::Test {
  protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(ThemeTest, TheLightThemeReplacesADarkStyle) {
    ImGui::StyleColorsDark();
    EXPECT_TRUE(is_dark_style(ImGui::GetStyle()));
    apply_light_theme(ImGui::GetStyle());
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_FALSE(is_dark_style(style));
    EXPECT_EQ(ImGui::GetColorU32(style.Colors[ImGuiCol_Text]), IM_COL32(51, 51, 51, 255));
    EXPECT_EQ(ImGui::GetColorU32(style.Colors[ImGuiCol_WindowBg]), IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(style.ItemSpacing.x, 8);
    EXPECT_EQ(style.ItemSpacing.y, 8);
    EXPECT_EQ(text_size(TextStyle::heading), 18);
    EXPECT_EQ(text_size(TextStyle::small), 11);
}

}  // namespace
}  // namespace vantora::app
