#pragma once
// The agent's status item: the logo at 22 points, the tool tip and the show/quit menu.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/menu_events.hpp"
#include "platform/tray.hpp"

namespace vantora::main {

/// Decodes the logo and resizes it to 22 points at `scale` pixels per point (22x22 at 100 %,
/// 44x44 at 200 %), creates the status item and logs the outcome (target VantoraHelper).
/// nullptr after a failure: the agent then runs without a status item.
std::unique_ptr<platform::Tray> create_tray_item(std::shared_ptr<platform::MenuEventQueue> events,
                                                 std::span<const std::uint8_t> logo_png,
                                                 float scale = 1);

/// Draws the logo again at `scale` and gives it to `tray`, for a desktop whose scale changed;
/// a failure is logged and the item keeps the icon it had.
void rescale_tray_item(platform::Tray& tray, std::span<const std::uint8_t> logo_png, float scale);

}  // namespace vantora::main
