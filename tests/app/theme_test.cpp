/*
 * Checks that applying the light theme over ImGui's dark colours flips the answer of
 * is_dark_style, inside a context created before the test and destroyed after it.
 */
#include "app/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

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
    EXPECT_FALSE(is_dark_style(ImGui::GetStyle()));
}

}  // namespace
}  // namespace vantora::app
