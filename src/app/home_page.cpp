/*
 * Draws the home page: a title, a line of description and three picture buttons in a centred row.
 * A click opens the mini browser, switches to the FTP page or opens the scan folder.
 */
#include <algorithm>

#include "app/pages.hpp"
#include "app/widgets.hpp"
#include "app/window_actions.hpp"
#include "platform/opener.hpp"
#include "ui/webview.hpp"

namespace vantora::app::pages {

using namespace widgets;

void draw_home(WindowState& state, const FontAtlas& fonts) {
    space(60);
    {
        ImFont* title = fonts.font(15);
        ImFont* tail = fonts.font(13);
        constexpr std::string_view k_title = "365일 복합기 서비스 시스템";
        constexpr std::string_view k_tail = "입니다.";
        ImVec2 title_size = text_size(title, k_title);
        ImVec2 tail_size = text_size(tail, k_tail);
        Row row(std::max(title_size.y, tail_size.y) / 2);
        row.next(title_size);
        text(title, colour::teal, k_title, true);
        row.next(tail_size);
        text(tail, colour::dark, k_tail);
        row.end();
    }
    text(fonts.font(10), colour::grey, "고장, 소모품 자동 신청 및 서비스 담당 자동 전달 시스템");
    space(12);

    // Three pictures of 105 points with 8 between them: 331 points, centred when there is room.
    constexpr float k_pictures_width = 3 * 105 + 2 * 8;
    Row row(k_picture_button_size.y / 2);
    // With 431 points available the gap is 50; below 331 it is held at 0, so the row starts at the
    // left edge instead of at a negative offset.
    row.gap(std::max(0.0f, (ImGui::GetContentRegionAvail().x - k_pictures_width) / 2));
    auto picture = [&](std::string_view name) {
        row.next(k_picture_button_size);
        // Without a picture store or a matching texture the button gets a null texture ID and
        // still takes its place in the row.
        auto texture = state.pictures ? state.pictures->texture(name) : std::nullopt;
        return picture_button(name,
                              texture ? reinterpret_cast<ImTextureID>(texture->id) : ImTextureID{});
    };
    if (picture(k_complaint_picture)) {
        ui::open_mini_browser();
        state.status->set(std::string(k_status_browser_opened));
    }
    if (picture(k_ftp_picture)) {
        // The form is loaded before the page changes, so the FTP page does not start from old
        // buffers.
        load_form(state);
        state.page = Page::Ftp;
    }
    // The picture is called first because the call also draws it; with the configuration tested
    // first, a missing one would drop the button from the row.
    if (picture(k_scan_picture) && state.shared().config) {
        open_scan_folder(*state.shared().config, platform::open_with_default_app);
    }
    row.end();
}

}  // namespace vantora::app::pages
