#pragma once
// The main window's state: built once when the window exists, owned by the event loop until it
// ends, touched only on the main thread.
#include <memory>
#include <optional>  // config.hpp uses std::optional without including it
#include <string>

#include "config/config.hpp"
#include "runtime/runtime.hpp"
#include "ui/background.hpp"

namespace vantora::app {

enum class Page { Home, Settings, Ftp };

struct WindowState {
    /// The computer's local IPv4 address, or "확인 실패"; found once, never refreshed.
    std::string local_address;
    // Edit buffers of the FTP form rows.
    std::string user_text;
    std::string pass_text;
    std::string port_text;
    std::string path_text;
    std::shared_ptr<config::SharedConfig> config;
    // Shared objects of other subsystems. The window only keeps them alive so far; they become
    // typed as the pages that read them arrive.
    std::shared_ptr<void> socket_link;
    std::shared_ptr<void> collector_state;
    std::shared_ptr<void> ftp_service;
    std::shared_ptr<runtime::Runtime> runtime;
    /// The downloaded background picture (queue and texture).
    std::shared_ptr<ui::BackgroundState> background;
    /// Where the background intake uploads its texture (the window's GPU context).
    std::shared_ptr<ui::TextureStore> textures;
    bool quitting = false;
    Page page = Page::Home;
};

struct WindowStateInputs {
    std::shared_ptr<config::SharedConfig> config;
    std::shared_ptr<void> socket_link;
    std::shared_ptr<void> collector_state;
    std::shared_ptr<void> ftp_service;
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<ui::BackgroundState> background;
    std::shared_ptr<ui::TextureStore> textures;
};

/// The state at window creation: local address, form buffers from the configuration, home page.
WindowState build_window_state(WindowStateInputs inputs);

/// Fills the four form buffers from the configuration (read lock).
void load_form(WindowState& state);

}  // namespace vantora::app
