#pragma once
// The queue between the tray menu and the window: choosing an item pushes its id, the window's
// per-frame update takes every pending id without waiting.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vantora::platform {

/// Ids of the two tray menu items; the window compares menu events with these.
inline constexpr const char* k_menu_show_id = "vantora_show";
inline constexpr const char* k_menu_quit_id = "vantora_quit";

/// Thread-safe FIFO of menu item ids.
class MenuEventQueue {
  public:
    void push(std::string id);
    /// Every pending id in arrival order; empty when nothing is pending. Never blocks for long.
    std::vector<std::string> take_all();

  private:
    std::mutex m_mutex;
    std::deque<std::string> m_ids;
};

}  // namespace vantora::platform
