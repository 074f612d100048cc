#pragma once
// The status item ("tray") with its menu. The interface names only what the agent hands over:
// an RGBA icon, a tool tip and a list of (id, text) items; the platform decides how the item is
// shown (StatusNotifierItem on Linux, NSStatusItem on macOS).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/menu_events.hpp"
#include "runtime/result.hpp"

namespace vantora::platform {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

/// 8-bit RGBA pixels, row by row, no padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

struct TraySpec {
    RgbaImage icon;
    std::string tool_tip;
    std::vector<TrayMenuItem> items;
};

/// A live status item; it disappears when destroyed.
class Tray {
  public:
    virtual ~Tray() = default;
    /// Acts as if the user chose the item: its id lands on the event queue. False for an
    /// unknown id. Used by automation and tests.
    virtual bool activate_item(std::string_view id) = 0;
};

/// Creates the status item on the main thread (the GUI toolkit must be initialised). Choosing an
/// item pushes its id on `events`. The failure side is a description of what went wrong.
Result<std::unique_ptr<Tray>, std::string> create_tray(const TraySpec& spec,
                                                       std::shared_ptr<MenuEventQueue> events);

}  // namespace vantora::platform
