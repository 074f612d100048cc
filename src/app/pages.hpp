#pragma once
// The window's content: the background, the top row, the home, settings and FTP pages and the
// footer. Drawn on the main thread inside a frame; shared state is read under short locks.
#include <imgui.h>

#include "app/font_atlas.hpp"
#include "app/window_state.hpp"
#include "version.hpp"

namespace vantora::app {

inline constexpr std::string_view k_version_text = "Version: " VANTORA_VERSION;

/// White over the whole window, then the downloaded picture scaled to fit and centred, or the
/// built-in background stretched over the window while there is none.
void draw_background(WindowState& state, const ImGuiViewport& screen);

/// The content of the central panel: top row, the current page and the footer.
void draw_page_content(WindowState& state, const FontAtlas& fonts);

namespace pages {
// One function per page; each starts below the top row.
void draw_home(WindowState& state, const FontAtlas& fonts);
void draw_settings(WindowState& state, const FontAtlas& fonts);
void draw_ftp(WindowState& state, const FontAtlas& fonts);
}  // namespace pages

}  // namespace vantora::app
