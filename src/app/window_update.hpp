#pragma once
// The main window's per-frame update, split in two because a hidden window is not drawn:
// update_window() runs on every pass of the event loop, shown or hidden; draw_window() builds
// the content inside a toolkit frame while the window is shown.
#include "app/font_atlas.hpp"
#include "app/viewport.hpp"
#include "app/window_state.hpp"
#include "platform/menu_events.hpp"

namespace vantora::app {

/// Theme guard, menu commands, close request and the one-second repaint pace. The theme guard
/// puts back the light colours when the style turned dark; the fonts are left as they are.
void update_window(WindowState& state, Viewport& viewport, platform::MenuEventQueue& menu);

/// The INFO line of a close that minimises because no status item could show the window again.
inline constexpr const char* k_minimise_reason =
    "트레이 호스트(StatusNotifier)가 없어 창을 숨기지 않고 최소화합니다";

/// Puts the window out of the way on a close request or the close area: hidden while the status
/// item can bring it back, otherwise minimised (with an INFO line saying why).
void put_window_away(WindowState& state, Viewport& viewport);

/// The window content: central panel with the page, then the invisible close area.
void draw_window(WindowState& state, Viewport& viewport, const FontAtlas& fonts);

/// Position and size of the invisible close area (it covers the "×" of the background).
inline constexpr float k_close_area_x = 350;
inline constexpr float k_close_area_y = 8;
inline constexpr float k_close_area_side = 36;

}  // namespace vantora::app
