#include <cmath>

#include "app/pages.hpp"
#include "app/widgets.hpp"
#include "app/window_actions.hpp"

namespace vantora::app::pages {

using namespace widgets;

void draw_settings(WindowState& state, const FontTheme& fonts) {
    space(60);
    space(10);
    // A separator line in the middle of 6 points.
    {
        ImVec2 at = ImGui::GetCursorScreenPos();
        float width = ImGui::GetContentRegionAvail().x;
        ImGui::Dummy(ImVec2(width, 6));
        float y = std::floor(at.y + 3) + 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + width, y),
                                            IM_COL32(190, 190, 190, 255));
    }
    space(6);
    if (!state.config) {
        return;
    }
    // On Linux too the caption names macOS: the text is the product's own, kept as it is.
    bool launch = state.config->read([](const config::Config& c) { return c.launch_at_login; });
    if (check_box("macOS 로그인 시 자동 시작", launch, fonts.font(TextStyle::body))) {
        change_launch_at_login(*state.config, launch, *state.status);
    }
}

}  // namespace vantora::app::pages
