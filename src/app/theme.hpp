#pragma once
// The window's light look: the colour theme and the spacing, apart from the fonts, so that
// putting the colours back never touches the baked atlas.
#include <imgui.h>

namespace vantora::app {

/// Installs the light theme, the text colour and the spacing on `style` (other values kept).
void apply_light_theme(ImGuiStyle& style);

/// True when `style` looks like a dark theme (dark window fill).
bool is_dark_style(const ImGuiStyle& style);

}  // namespace vantora::app
