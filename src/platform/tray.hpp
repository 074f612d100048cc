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
#include "platform/rgba_image.hpp"
#include "runtime/result.hpp"

namespace vantora::platform {

struct TrayMenuItem {
    std::string id;
    std::string text;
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
    /// Shows `icon` from now on (the desktop's scale changed). The failure side says what went
    /// wrong; the item then keeps the icon it had.
    virtual Result<void, std::string> set_icon(const RgbaImage& icon) = 0;
};

/// Whether the desktop currently shows status items at all. Without a host a status item is
/// invisible, so a hidden window could never be brought back from it.
class TrayHost {
  public:
    virtual ~TrayHost() = default;
    /// The last known answer; cheap, main thread. False until the desktop has answered.
    virtual bool present() const = 0;
};

/// Starts following the desktop's status-item host (kept current by the GUI toolkit's main
/// loop). Main thread only, after the toolkit is initialised.
std::unique_ptr<TrayHost> watch_tray_host();

/// Creates the status item on the main thread (the GUI toolkit must be initialised). Choosing an
/// item pushes its id on `events`. The failure side is a description of what went wrong.
Result<std::unique_ptr<Tray>, std::string> create_tray(const TraySpec& spec,
                                                       std::shared_ptr<MenuEventQueue> events);

}  // namespace vantora::platform
