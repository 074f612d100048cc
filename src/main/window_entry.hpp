#pragma once
// The window entry: creates the native window, the status item, the fonts and theme and the
// window state, then runs the event loop on the calling (main) thread until the user quits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/font_theme.hpp"
#include "app/window_state.hpp"
#include "config/config.hpp"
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
    /// Once, after the window, status item and state exist (the tray may be null).
    std::function<void(platform::Tray*)> on_ready;
    /// After every pass of the loop.
    std::function<void(const LoopPass&)> on_pass;
    /// Inside every drawn frame, after the window content.
    std::function<void()> on_draw;
};

struct WindowDeps {
    std::shared_ptr<config::SharedConfig> config;
    std::shared_ptr<runtime::Runtime> runtime;
    /// The window shows its connection cell as "(O)" or "(X)"; null shows "(X)".
    std::shared_ptr<protocol::SocketLink> socket_link;
    /// Kept alive for the window's lifetime, never read.
    std::shared_ptr<equipment::CollectorState> collector_state;
    /// Read with mode() and driven by the FTP page; null leaves the FTP page empty.
    std::shared_ptr<service::FtpService> ftp_service;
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
};

/// Runs the window until the quit item of the status menu is chosen (or SIGTERM/SIGINT arrives
/// once quit_signal::install() has run: the loop turns it into the quit item). Closing the window
/// only hides it. Returns after the loop has ended and the window, status item and every reference
/// taken from `deps` are released; the failure side is the toolkit's error text when the window
/// cannot be created. Main thread only.
Result<void, std::string> run_window(WindowDeps deps);

}  // namespace vantora::main
