#include "app/window_update.hpp"

#include <imgui.h>

#include "app/pages.hpp"
#include "app/theme.hpp"
#include "app/widgets.hpp"
#include "log/log.hpp"

namespace vantora::app {
namespace {

constexpr const char* k_target = "VantoraHelper::app";

}  // namespace

void put_window_away(WindowState& state, Viewport& viewport) {
    if (!state.tray_reachable || state.tray_reachable()) {
        viewport.set_visible(false);
        return;
    }
    log::info(k_target, "{}", k_minimise_reason);
    viewport.iconify();
}

void update_window(WindowState& state, Viewport& viewport, platform::MenuEventQueue& menu) {
    // 1. The look stays light whatever the system appearance says. Only colours change with it:
    // the fonts are kept, since baking them again would hold this thread for about a second.
    if (is_dark_style(ImGui::GetStyle())) {
        apply_light_theme(ImGui::GetStyle());
        log::debug(k_target, "어두운 테마를 밝은 테마로 되돌림");
    }
    // 2. Menu commands, in arrival order.
    for (const auto& id : menu.take_all()) {
        log::debug(k_target, "메뉴 명령: {}", id);
        if (id == platform::k_menu_show_id) {
            viewport.set_visible(true);
            viewport.focus();
        } else if (id == platform::k_menu_quit_id) {
            state.quitting = true;
            viewport.close();
        }
    }
    // 3. Closing only hides, unless the user chose to quit.
    if (viewport.close_requested() && !state.quitting) {
        viewport.cancel_close();
        put_window_away(state, viewport);
    }
    // 4. A newly downloaded background picture becomes the texture (only while shown: a hidden
    // window has no GPU context, and the picture waits in its queue).
    if (state.background && state.textures && viewport.visible()) {
        state.background->intake(*state.textures, {to_pixels(k_window_width, state.scale),
                                                   to_pixels(k_window_height, state.scale)});
    }
    // 5. Footer, connection state and FTP state refresh without input; menu commands of a
    // hidden window are taken at this pace too.
    viewport.request_repaint_after(std::chrono::seconds(1));
}

void draw_window(WindowState& state, Viewport& viewport, const FontAtlas& fonts) {
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    draw_background(state, *screen);

    // 6. Central panel: no fill, no outline, 16 points left and right.
    constexpr ImGuiWindowFlags k_overlay = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoBackground;
    ImGui::SetNextWindowPos(screen->Pos);
    ImGui::SetNextWindowSize(screen->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin(
        "##central", nullptr,
        k_overlay | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    draw_page_content(state, fonts);
    ImGui::End();

    // 7. Close area in front of the panel.
    ImGui::SetNextWindowPos(ImVec2(screen->Pos.x + k_close_area_x, screen->Pos.y + k_close_area_y));
    ImGui::SetNextWindowSize(ImVec2(k_close_area_side, k_close_area_side));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##close_area", nullptr, k_overlay);
    if (widgets::acted(
            ImGui::InvisibleButton("##close", ImVec2(k_close_area_side, k_close_area_side)))) {
        put_window_away(state, viewport);
    }
    ImGui::End();
    ImGui::PopStyleVar(4);
}

}  // namespace vantora::app
