#pragma once
// The window entry: creates the native window, the status item, the fonts and theme and the
// window state, then runs the event loop on the calling (main) thread until the user quits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/agent_services.hpp"
#include "app/font_atlas.hpp"
#include "app/window_state.hpp"
#include "autostart/control_socket.hpp"
#include "platform/tray.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "ui/background.hpp"

namespace vantora::main {

/// What one pass of the event loop did (for tests and benchmarks).
struct LoopPass {
    bool visible = false;
    bool drew = false;
};

/// Observation points for tests and benchmarks; all run on the main thread.
struct WindowHooks {
    /// Once, at the end of the first pass of the loop (its first frame, if shown), when the status
    /// item has been made (null when it could not be).
    std::function<void(platform::Tray*)> on_ready;
    /// After every pass of the loop.
    std::function<void(const LoopPass&)> on_pass;
    /// Inside every drawn frame, after the window content.
    std::function<void()> on_draw;
    /// Polled every pass: a content scale to take as if the desktop had changed to it (on X11
    /// GLFW reads Xft.dpi only when it starts, so a change cannot be made from outside).
    std::function<std::optional<float>()> take_scale;
};

/// How the window is set up, beyond the shared services it borrows.
struct WindowOptions {
    /// Called once by the window factory with the footer's fresh WANIP slot, to start the
    /// public-address discovery that fills it (the agent passes
    /// network::start_public_ip_discovery on its runtime). Empty: the slot stays empty.
    std::function<void(std::shared_ptr<network::PublicIpSlot>)> start_public_ip_discovery;
    std::vector<std::filesystem::path> font_candidates = app::default_font_candidates();
    /// The status item's logo (PNG); empty means the embedded "logo.png".
    std::span<const std::uint8_t> logo_png;
    /// Time-out and retry pace of the background-picture download (shortened by tests).
    ui::DownloadOptions background_download{};
    WindowHooks hooks;
    /// How long a window hidden on request keeps its GL surface and full fonts before it gives
    /// them up: showing it within this time is immediate, showing it later rebuilds them.
    std::chrono::milliseconds release_hidden_after = std::chrono::seconds(60);
    /// Another start's requests to show the window (autostart::ControlListener), or null.
    autostart::ControlListener* show_requests = nullptr;
};

/// Runs the window until the quit item of the status menu is chosen (or SIGTERM/SIGINT arrives
/// once quit_signal::install() has run: the loop turns it into the quit item). Closing the window
/// only hides it (or minimises it when no status item can bring it back). Returns after the loop
/// has ended and the window and status item are released; the services are only borrowed. The
/// failure side is the toolkit's error text when the window cannot be created. Main thread only.
Result<void, std::string> run_window(const app::AgentServices& services, WindowOptions options);

}  // namespace vantora::main
