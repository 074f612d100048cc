// The parts every page shares: background, top row and footer.
#include "app/pages.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/widgets.hpp"

namespace vantora::app {
namespace {

using namespace widgets;

ImVec2 operator+(ImVec2 a, ImVec2 b) {
    return ImVec2(a.x + b.x, a.y + b.y);
}

void draw_top_row(WindowState& state, const FontAtlas& fonts) {
    ImFont* back_font = fonts.font(18);
    ImFont* gear_font = fonts.font(16);
    ImFont* body = fonts.font(TextStyle::body);
    ImFont* small = fonts.font(TextStyle::small);
    // A 28-point row: items centred 14 points below its top.
    Row row(14);
    if (state.page != Page::Home) {
        row.next(text_size(back_font, "◀"));
        if (frameless_button("◀", back_font, colour::dark)) {
            state.page = Page::Home;
        }
    }
    row.next_from_right(text_size(gear_font, "⚙"));
    if (frameless_button("⚙", gear_font, colour::dark)) {
        state.page = Page::Settings;
    }
    row.gap_from_right(8);
    bool connected = state.shared().socket_link && state.shared().socket_link->connected();
    std::string_view indicator = connected ? "(O)" : "(X)";
    row.next_from_right(text_size(body, indicator));
    text(body, connected ? colour::green : colour::red, indicator);
    row.next_from_right(text_size(small, k_version_text));
    text(small, colour::grey, k_version_text);
    row.end();
}

/// A footer line: its texts left to right, with separators between some of them.
struct FooterPiece {
    ImFont* font;
    ImU32 colour;
    std::string text;
    bool separator_before = false;
};

/// Draws the footer; returns where its top edge is with the tallest status line (two lines), the
/// line above which page content must end whatever the status line shows, so that a status
/// appearing or going never moves the controls.
float draw_footer(WindowState& state, const FontAtlas& fonts) {
    ImFont* small = fonts.font(TextStyle::small);
    ImFont* guid_font = fonts.font(10);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    constexpr float k_separator_width = 6;

    std::string wan = "...";
    if (state.public_ip) {
        wan = state.public_ip->get().value_or("...");
    }
    std::string guid;
    if (state.shared().config) {
        guid = state.shared().config->read([](const config::Config& c) { return c.unique_guid; });
    }
    auto status = state.status ? state.status->visible() : std::nullopt;

    // Lines from the lowest up.
    std::vector<std::vector<FooterPiece>> lines;
    lines.push_back({{small, colour::grey, "IP: " + state.local_address},
                     {small, colour::grey, "WANIP: " + wan, true}});
    lines.push_back({{guid_font, colour::grey, "GUID: " + guid}});
    if (status) {
        lines.push_back({{small, colour::blue, *status}});
    }

    auto line_size = [&](const std::vector<FooterPiece>& line) {
        ImVec2 size(0, 0);
        for (std::size_t i = 0; i < line.size(); ++i) {
            ImVec2 piece = text_size(line[i].font, line[i].text);
            if (i > 0) {
                size.x += spacing + (line[i].separator_before ? k_separator_width + spacing : 0);
            }
            size.x += piece.x;
            size.y = std::max(size.y, piece.y);
        }
        return size;
    };

    // Bottom-up from the window's bottom edge, each line centred; the status line has 2 more
    // points of space below it.
    constexpr float k_margin_left = 4, k_margin_right = 4, k_margin_top = 6, k_margin_bottom = 4;
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    const float centre_x = screen->Pos.x + screen->Size.x / 2;
    float bottom = screen->Pos.y + screen->Size.y - k_margin_bottom;
    float widest = 0;
    std::vector<float> tops;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 2) {
            bottom -= 2;
        }
        ImVec2 size = line_size(lines[i]);
        widest = std::max(widest, size.x);
        tops.push_back(bottom - size.y);
        bottom = tops.back() - ImGui::GetStyle().ItemSpacing.y;
    }
    auto* draw = ImGui::GetWindowDrawList();
    ImVec2 fill_min(centre_x - widest / 2 - k_margin_left, tops.back() - k_margin_top);
    ImVec2 fill_max(centre_x + widest / 2 + k_margin_right, screen->Pos.y + screen->Size.y);
    draw->AddRectFilled(fill_min, fill_max, colour::footer_fill);
    float footer_top = screen->Pos.y + screen->Size.y - k_margin_bottom - k_margin_top - 2;
    for (std::size_t i = 0; i < 2; ++i) {
        footer_top -= line_size(lines[i]).y + ImGui::GetStyle().ItemSpacing.y;
    }
    footer_top -= text_size(small, "\n").y;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        ImVec2 size = line_size(lines[i]);
        float x = centre_x - size.x / 2;
        for (std::size_t p = 0; p < lines[i].size(); ++p) {
            const auto& piece = lines[i][p];
            if (p > 0) {
                x += spacing;
                if (piece.separator_before) {
                    // The draw list centres a 1-pixel line on the pixel (it adds half a pixel).
                    float line_x = std::floor(x + k_separator_width / 2);
                    draw->AddLine(ImVec2(line_x, tops[i]), ImVec2(line_x, tops[i] + size.y),
                                  IM_COL32(190, 190, 190, 255));
                    x += k_separator_width + spacing;
                }
            }
            ImVec2 piece_size = text_size(piece.font, piece.text);
            // Several lines of one message are centred each on their own.
            float y = tops[i] + (size.y - piece_size.y) / 2;
            std::string_view rest = piece.text;
            while (true) {
                auto end = rest.find('\n');
                std::string_view one = rest.substr(0, end);
                ImVec2 one_size = text_size(piece.font, one);
                float one_x = lines[i].size() == 1 ? centre_x - one_size.x / 2 : x;
                draw->AddText(piece.font, point_size(piece.font), ImVec2(one_x, y), piece.colour,
                              one.data(), one.data() + one.size());
                y += point_size(piece.font);
                if (end == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(end + 1);
            }
            trace(i == 2 ? "status" : "text", piece.text, ImVec2(x, tops[i]),
                  ImVec2(x + piece_size.x, tops[i] + piece_size.y));
            x += piece_size.x;
        }
    }
    return footer_top;
}

std::string fit_key(const WindowState& state) {
    std::string key = std::to_string(static_cast<int>(state.page));
    if (state.page == Page::Ftp && state.shared().ftp_service) {
        key += "/" + std::to_string(static_cast<int>(state.shared().ftp_service->mode().kind()));
    }
    return key;
}

}  // namespace

void draw_background(WindowState& state, const ImGuiViewport& screen) {
    auto* draw = ImGui::GetBackgroundDrawList();
    ImVec2 min = screen.Pos;
    ImVec2 max = screen.Pos + screen.Size;
    draw->AddRectFilled(min, max, colour::white);
    auto downloaded = state.background ? state.background->texture() : std::nullopt;
    if (downloaded) {
        auto r = ui::fit_centred({min.x, min.y, screen.Size.x, screen.Size.y}, downloaded->width,
                                 downloaded->height);
        draw->AddImage(reinterpret_cast<ImTextureID>(downloaded->id), ImVec2(r.x, r.y),
                       ImVec2(r.x + r.width, r.y + r.height));
        return;
    }
    if (state.pictures) {
        if (auto built_in = state.pictures->texture(k_window_background_picture)) {
            draw->AddImage(reinterpret_cast<ImTextureID>(built_in->id), min, max);
        }
    }
}

void draw_page_content(WindowState& state, const FontAtlas& fonts) {
    // The top row sits on the background's 40-point header strip: never moved.
    space(40);
    draw_top_row(state, fonts);
    // Below it the page keeps only as much spacing as fits above the footer.
    SpacingFit& fit = state.spacing_fits[fit_key(state)];
    const float content_top = ImGui::GetCursorScreenPos().y;
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, spacing.y * fit.scale()));
    set_spacing_scale(fit.scale());
    space(20);
    switch (state.page) {
        case Page::Home:
            pages::draw_home(state, fonts);
            break;
        case Page::Settings:
            pages::draw_settings(state, fonts);
            break;
        case Page::Ftp:
            pages::draw_ftp(state, fonts);
            break;
    }
    // The cursor stands one item spacing below the last item.
    const float content_bottom = ImGui::GetCursorScreenPos().y - spacing.y * fit.scale();
    set_spacing_scale(1);
    ImGui::PopStyleVar();
    float footer_top = draw_footer(state, fonts);
    fit.learn(content_bottom - content_top, footer_top - content_top);
}

}  // namespace vantora::app
