#include <cmath>

#include "app/pages.hpp"
#include "app/ui_texts.hpp"
#include "app/widgets.hpp"
#include "app/window_actions.hpp"

namespace vantora::app::pages {

using namespace widgets;

void draw_settings(WindowState& state, const FontAtlas& fonts) {
    space(60);
    space(10);
    // A separator line in the middle of 6 points.
    {
        ImVec2 at = ImGui::GetCursorScreenPos();
        float width = ImGui::GetContentRegionAvail().x;
        ImGui::Dummy(ImVec2(width, 6));
        // The draw list centres a 1-pixel line on the pixel itself (it adds half a pixel).
        float y = std::floor(at.y + 3);
        ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + width, y),
                                            IM_COL32(190, 190, 190, 255));
    }
    space(6);
    if (!state.shared().config) {
        return;
    }
    bool launch =
        state.shared().config->read([](const config::Config& c) { return c.launch_at_login; });
    if (check_box(k_launch_at_login_caption, launch, fonts.font(TextStyle::body))) {
        change_launch_at_login(*state.shared().config, launch, *state.status);
    }
}

}  // namespace vantora::app::pages
