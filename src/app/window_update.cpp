#include "app/window_update.hpp"

#include <imgui.h>

#include "log/log.hpp"

namespace vantora::app {
namespace {

constexpr const char* k_target = "VantoraHelper::app";

/// A button-like control acts on the toolkit's click, or when the primary button is released
/// over it in this frame (a press and release that arrived between two frames).
bool acted(bool toolkit_clicked) {
    return toolkit_clicked ||
           (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseReleased(ImGuiMouseButton_Left));
}

/// The downloaded background, scaled to fit and centred on the white fill.
void draw_downloaded_background(const WindowState& state, const ImGuiViewport& screen) {
    auto texture = state.background ? state.background->texture() : std::nullopt;
    if (!texture) {
        return;
    }
    auto r = ui::fit_centred({screen.Pos.x, screen.Pos.y, screen.Size.x, screen.Size.y}, texture->width,
                             texture->height);
    ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(texture->id), ImVec2(r.x, r.y),
                                             ImVec2(r.x + r.width, r.y + r.height));
}

void draw_page_content(WindowState& state, const FontTheme& fonts) {
    (void)state;
    // The pages arrive with the next UI step; until then the home greeting stands alone.
    ImGui::Dummy(ImVec2(0, 40 + 28 + 20 + 60));
    ImGui::PushFont(fonts.font(15));
    ImGui::TextColored(ImVec4(22 / 255.f, 160 / 255.f, 133 / 255.f, 1), "365일 복합기 서비스 시스템");
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::PushFont(fonts.font(13));
    ImGui::TextUnformatted("입니다.");
    ImGui::PopFont();
    ImGui::PushFont(fonts.font(10));
    ImGui::TextColored(ImVec4(136 / 255.f, 136 / 255.f, 136 / 255.f, 1),
                       "고장, 소모품 자동 신청 및 서비스 담당 자동 전달 시스템");
    ImGui::PopFont();
}

}  // namespace

void update_window(WindowState& state, Viewport& viewport, platform::MenuEventQueue& menu,
                   FontTheme& fonts) {
    // 1. The look stays light whatever the system appearance says.
    if (is_dark_style(ImGui::GetStyle())) {
        fonts.apply();
        viewport.fonts_changed();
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
        viewport.set_visible(false);
    }
    // 4. A newly downloaded background picture becomes the texture.
    if (state.background && state.textures) {
        state.background->intake(*state.textures);
    }
    // 5. Footer, connection state and FTP state refresh without input; menu commands of a
    // hidden window are taken at this pace too.
    viewport.request_repaint_after(std::chrono::seconds(1));
}

void draw_window(WindowState& state, Viewport& viewport, const FontTheme& fonts) {
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        screen->Pos, ImVec2(screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y),
        IM_COL32(255, 255, 255, 255));
    draw_downloaded_background(state, *screen);

    // 6. Central panel: no fill, no outline, 16 points left and right.
    constexpr ImGuiWindowFlags k_overlay = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoBackground;
    ImGui::SetNextWindowPos(screen->Pos);
    ImGui::SetNextWindowSize(screen->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##central", nullptr, k_overlay | ImGuiWindowFlags_NoBringToFrontOnFocus);
    draw_page_content(state, fonts);
    ImGui::End();

    // 7. Close area in front of the panel.
    ImGui::SetNextWindowPos(ImVec2(screen->Pos.x + k_close_area_x, screen->Pos.y + k_close_area_y));
    ImGui::SetNextWindowSize(ImVec2(k_close_area_side, k_close_area_side));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##close_area", nullptr, k_overlay);
    if (acted(ImGui::InvisibleButton("##close", ImVec2(k_close_area_side, k_close_area_side)))) {
        viewport.set_visible(false);
    }
    ImGui::End();
    ImGui::PopStyleVar(4);
}

}  // namespace vantora::app
