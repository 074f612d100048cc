#pragma once
// The main window's per-frame update, split in two because a hidden window is not drawn:
// update_window() runs on every pass of the event loop, shown or hidden; draw_window() builds
// the content inside a toolkit frame while the window is shown.
#include "app/font_theme.hpp"
#include "app/viewport.hpp"
#include "app/window_state.hpp"
#include "platform/menu_events.hpp"

namespace vantora::app {

/// Theme guard, menu commands, close request and the one-second repaint pace.
void update_window(WindowState& state, Viewport& viewport, platform::MenuEventQueue& menu,
                   FontTheme& fonts);

/// The window content: central panel with the page, then the invisible close area.
void draw_window(WindowState& state, Viewport& viewport, const FontTheme& fonts);

/// Position and size of the invisible close area (it covers the "×" of the background).
inline constexpr float k_close_area_x = 350;
inline constexpr float k_close_area_y = 8;
inline constexpr float k_close_area_side = 36;

}  // namespace vantora::app
