/*
 * Fills an ImGui style with the window's light colours, roundings and spacing, and tells from a
 * style's window fill whether it is dark. Both functions work only on the style passed in and keep
 * no state.
 */
#include "app/theme.hpp"

namespace vantora::app {
namespace {

// Channels run from 0 to 255 and are divided without clamping, so 51 becomes 0.2.
ImVec4 rgba(int r, int g, int b, int a = 255) {
    return ImVec4(r / 255.f, g / 255.f, b / 255.f, a / 255.f);
}

}  // namespace

void apply_light_theme(ImGuiStyle& style) {
    // Comes first because it writes the whole colour table; colours not set below keep ImGui's
    // light values.
    ImGui::StyleColorsLight(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = rgba(51, 51, 51);
    c[ImGuiCol_TextDisabled] = rgba(80, 80, 80);
    c[ImGuiCol_WindowBg] = rgba(255, 255, 255);
    c[ImGuiCol_ChildBg] = rgba(255, 255, 255, 0);
    c[ImGuiCol_PopupBg] = rgba(255, 255, 255);
    c[ImGuiCol_Border] = rgba(190, 190, 190);
    c[ImGuiCol_BorderShadow] = rgba(0, 0, 0, 0);
    // Text field interiors take the "extreme" background; check boxes and buttons the widget fills.
    c[ImGuiCol_FrameBg] = rgba(255, 255, 255);
    c[ImGuiCol_FrameBgHovered] = rgba(238, 238, 242);
    c[ImGuiCol_FrameBgActive] = rgba(255, 255, 255);
    c[ImGuiCol_Button] = rgba(246, 246, 248);
    c[ImGuiCol_ButtonHovered] = rgba(238, 238, 242);
    c[ImGuiCol_ButtonActive] = rgba(165, 165, 165);
    c[ImGuiCol_Header] = rgba(220, 220, 220);
    c[ImGuiCol_HeaderHovered] = rgba(238, 238, 242);
    c[ImGuiCol_HeaderActive] = rgba(165, 165, 165);
    c[ImGuiCol_CheckMark] = rgba(60, 60, 60);
    c[ImGuiCol_SliderGrab] = rgba(60, 60, 60);
    c[ImGuiCol_SliderGrabActive] = rgba(0, 0, 0);
    c[ImGuiCol_Separator] = rgba(190, 190, 190);
    c[ImGuiCol_TextSelectedBg] = rgba(180, 220, 250);
    c[ImGuiCol_NavHighlight] = rgba(0, 83, 125);
    c[ImGuiCol_TableRowBgAlt] = rgba(5, 5, 5, 0);
    style.WindowBorderSize = 1;
    style.WindowRounding = 6;
    style.PopupRounding = 6;
    style.ChildRounding = 0;
    style.FrameRounding = 2;
    style.GrabRounding = 2;
    style.FrameBorderSize = 0;
    style.ItemSpacing = ImVec2(8, 8);
    style.FramePadding = ImVec2(14, 8);
}

bool is_dark_style(const ImGuiStyle& style) {
    const ImVec4& bg = style.Colors[ImGuiCol_WindowBg];
    // The weights sum to 1, so a white fill gives 1 and a black one 0; alpha plays no part.
    float luminance = 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z;
    return luminance < 0.5f;
}

}  // namespace vantora::app
