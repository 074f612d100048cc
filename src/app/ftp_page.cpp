/*
 * Draws the FTP page from the service's current mode and turns clicks into service calls, tasks
 * and status messages. draw_ftp first checks the shared objects that the helpers dereference, then
 * draws the title row, the four form fields, the block for the mode and the CloudFTP row from top
 * to bottom. The title row comes before the page's reading of the mode, so a stop clicked there
 * can already show in the parts below. Starts are handed to tasks with the runtime's executor,
 * while stops are called directly on the service.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "app/pages.hpp"
#include "app/widgets.hpp"
#include "app/window_actions.hpp"
#include "network/endpoints.hpp"
#include "platform/opener.hpp"

namespace vantora::app::pages {
namespace {

using namespace widgets;
using Kind = service::FtpMode::Kind;

constexpr std::string_view k_cloud_ready_notice =
    "CloudFTP 계정이 발급되었습니다. 복합기에 아래 정보를 입력하세요";
constexpr std::string_view k_cloud_start_caption = "CloudFTP 수신 시작";

// Without a service the mode counts as idle, so callers can ask for it without a null check of
// their own.
service::FtpMode current_mode(const WindowState& state) {
    return state.shared().ftp_service ? state.shared().ftp_service->mode()
                                      : service::FtpMode::idle();
}

/// The small red "✕" that stops CloudFTP; true when clicked.
bool stop_cross(Row& row, ImFont* font) {
    // The same padding is added on both sides of the text and pushed as the frame padding below,
    // so the label fits the box exactly: a text of 9 by 13 gives a button of 29 by 17.
    const ImVec2 k_padding(10, 2);
    ImVec2 size = text_size(font, "✕");
    size = ImVec2(size.x + 2 * k_padding.x, size.y + 2 * k_padding.y);
    row.next_from_right(size);
    ImGui::PushFont(font);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, k_padding);
    // One red for the normal, hovered and pressed states, so the button keeps its colour under the
    // mouse.
    ImGui::PushStyleColor(ImGuiCol_Button, colour::red);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour::red);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour::red);
    ImGui::PushStyleColor(ImGuiCol_Text, colour::white);
    // ImGui shows only the part before "##"; the rest still counts towards the button's ID and
    // keeps it distinct.
    bool clicked = acted(ImGui::Button("✕##stop_cloud", size));
    // The counts must match the four colours and two style variables pushed above, otherwise the
    // red look would leak into later widgets or ImGui would report an unbalanced stack.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    trace("button", "✕", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return clicked;
}

void draw_title_row(WindowState& state, const FontAtlas& fonts) {
    ImFont* title = fonts.font(17);
    ImFont* note = fonts.font(11);
    constexpr std::string_view k_first = "더욱 편리한";
    constexpr std::string_view k_second = "스캔폴더 관리를 지원합니다.";
    const float line_gap = ImGui::GetStyle().ItemSpacing.y;
    ImVec2 first = text_size(note, k_first);
    ImVec2 second = text_size(note, k_second);
    // The two note lines share one slot in the row: as wide as the longer line and as high as both
    // with the gap between them.
    ImVec2 notes(std::max(first.x, second.x), first.y + line_gap + second.y);
    ImVec2 title_size = text_size(title, "FTP Server");
    Row row(std::max(notes.y, title_size.y) / 2);
    row.next(title_size);
    text(title, colour::dark, "FTP Server", true);
    row.next(text_size(title, "│"));
    text(title, colour::grey, "│");
    ImVec2 at = row.next(notes);
    text(note, colour::grey, k_first);
    // The row placed only the slot as a whole, so the second line is moved by hand to the slot's
    // left edge, below the first line and the gap.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + first.y + line_gap));
    text(note, colour::grey, k_second);
    // The title row reads the mode on its own.
    if (current_mode(state).is_cloud() && stop_cross(row, fonts.font(13))) {
        state.shared().ftp_service->stop_cloud_ftp();
        state.status->set(std::string(k_status_cloud_stopped));
    }
    row.end();
}

void draw_mode_block(WindowState& state, const FontAtlas& fonts, const service::FtpMode& mode) {
    ImFont* caption = fonts.font(15);
    ImFont* small = fonts.font(TextStyle::small);
    auto executor = state.shared().runtime->executor();
    switch (mode.kind()) {
        case Kind::Idle:
            if (big_button("FTP 서비스 시작", 38, caption)) {
                // The task is given neither the form nor the configuration, so the typed values
                // are stored before it starts.
                save_ftp_form(*state.shared().config, state.form);
                start_local_ftp_task(executor, state.shared().ftp_service, state.status);
            }
            break;
        case Kind::CloudRequesting:
            // No other start while the account request is under way; "✕" abandons it.
            big_button("FTP 서비스 시작", 38, caption, false);
            space(2);
            text(small, colour::orange, "CloudFTP 계정 발급 중...");
            break;
        case Kind::LocalFtp:
            if (big_button("FTP 서비스 정지", 38, caption)) {
                state.shared().ftp_service->stop_local_ftp();
                state.status->set(std::string(k_status_local_stopped));
            }
            space(2);
            text(fonts.font(TextStyle::body), colour::green, "● FTP 서비스 실행 중");
            break;
        case Kind::CloudReady: {
            // The account may be absent; the labels are then still drawn, with nothing after them.
            const auto& account = mode.account();
            text(small, colour::orange, k_cloud_ready_notice);
            space(4);
            // The MFP needs the account as it is, password included.
            text(small, colour::dark, "FTP 호스트: " + (account ? account->host : std::string()));
            text(small, colour::dark, "USER: " + (account ? account->username : std::string()));
            text(small, colour::dark, "PASS: " + (account ? account->password : std::string()));
            space(6);
            space(4);
            if (big_button(k_cloud_start_caption, 36, caption)) {
                start_cloud_polling_task(executor, state.shared().ftp_service, state.status);
            }
            break;
        }
        case Kind::CloudPolling:
            text(small, colour::green, "● CloudFTP 실행 중 (10초마다 폴링)");
            space(2);
            text(small, colour::grey, "FTP 폼 읽기 전용 — 정지는 상단 X 버튼");
            break;
    }
}

void draw_cloud_row(WindowState& state, const FontAtlas& fonts, const service::FtpMode& mode) {
    ImFont* body = fonts.font(TextStyle::body);
    ImFont* small = fonts.font(TextStyle::small);
    constexpr std::string_view k_caption = "Use Cloud FTP Service";
    const ImVec2 k_margin(8, 4);
    ImVec2 box = check_box_size(k_caption, body);
    // The margin counts on both sides, so the bordered group is 16 wider and 8 higher than the
    // tick box inside it.
    ImVec2 group(box.x + 2 * k_margin.x, box.y + 2 * k_margin.y);

    Row row(group.y / 2);
    ImVec2 at = row.next(group);
    ImGui::SetCursorScreenPos(ImVec2(at.x + k_margin.x, at.y + k_margin.y));
    bool ticked = mode.is_cloud();
    bool value = ticked;
    // The tick is not kept: the next frame shows the mode again.
    if (check_box(k_caption, value, body)) {
        // The new value is compared with the mode this frame was drawn from: ticking outside a
        // cloud mode starts the service, and clearing the tick in one stops it.
        if (value && !ticked) {
            start_cloud_ftp_task(state.shared().runtime->executor(), state.shared().ftp_service,
                                 state.status);
        } else if (!value && ticked) {
            state.shared().ftp_service->stop_cloud_ftp();
        }
    }
    // Width and height are rounded down to whole numbers for the border, so a group 150.6 wide
    // gets a frame of 150.
    ImGui::GetWindowDrawList()->AddRect(
        at, ImVec2(at.x + std::floor(group.x), at.y + std::floor(group.y)), colour::field_border, 4,
        0, 1);

    row.next(text_size(small, "이용약관"));
    if (frameless_button("이용약관", small, colour::blue)) {
        platform::open_with_default_app(network::endpoints().cloud_terms_url());
    }
    row.end();
}

}  // namespace

void draw_ftp(WindowState& state, const FontAtlas& fonts) {
    // The helpers use these three unchecked; draw_mode_block, for one, takes the executor from the
    // runtime on every frame, whatever the mode.
    if (!state.shared().ftp_service || !state.shared().config || !state.shared().runtime) {
        return;  // nothing to drive
    }
    space(60);
    draw_title_row(state, fonts);
    space(8);
    // One reading of the mode drives the form, the mode block and the CloudFTP row.
    auto mode = current_mode(state);
    // The fields are open only while idle, the one mode whose start button stores the form.
    bool editable = mode.kind() == Kind::Idle;
    ImFont* body = fonts.font(TextStyle::body);
    form_row("USER", state.form.user, editable, false, body, body);
    space(2);
    form_row("PASS", state.form.pass, editable, true, body, body);
    space(2);
    form_row("PORT", state.form.port, editable, false, body, body);
    space(2);
    form_row("PATH", state.form.path, editable, false, body, body);
    space(10);
    draw_mode_block(state, fonts, mode);
    space(6);
    draw_cloud_row(state, fonts, mode);
}

}  // namespace vantora::app::pages
