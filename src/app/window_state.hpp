#pragma once
// The main window's state: built once when the window exists, owned by the event loop until it
// ends, touched only on the main thread. The shared objects are read under their own short
// locks; the window never waits for a task.
#include <memory>
#include <optional>
#include <string>

#include "app/embedded_pictures.hpp"
#include "app/ftp_form.hpp"
#include "app/status_message.hpp"
#include "config/config.hpp"
#include "network/public_ip.hpp"
#include "protocol/sender.hpp"
#include "runtime/runtime.hpp"
#include "service/ftp_service.hpp"
#include "ui/background.hpp"

namespace vantora::equipment {
class CollectorState;
}

namespace vantora::app {

enum class Page { Home, Settings, Ftp };

/// What the window shows for a computer without a local IPv4 address.
inline constexpr std::string_view k_address_unknown = "확인 실패";

struct WindowState {
    /// The computer's local IPv4 address, or "확인 실패"; found once, never refreshed.
    std::string local_address;
    /// Edit buffers of the FTP page's form rows (USER, PASS, PORT, PATH).
    FtpForm form;
    std::shared_ptr<config::SharedConfig> config;
    /// Only its connection cell is read: "(O)" while it holds a connection.
    std::shared_ptr<protocol::SocketLink> socket_link;
    /// Held so that the collector lives as long as the window; never read here.
    std::shared_ptr<equipment::CollectorState> collector_state;
    std::shared_ptr<service::FtpService> ftp_service;
    /// Runs the start operations the window triggers.
    std::shared_ptr<runtime::Runtime> runtime;
    /// The downloaded background picture (queue and texture).
    std::shared_ptr<ui::BackgroundState> background;
    /// Where textures are made: the window's GPU context.
    std::shared_ptr<ui::TextureStore> textures;
    /// The footer's WANIP.
    std::shared_ptr<network::PublicIpSlot> public_ip;
    /// The footer's status line; start tasks hold it too.
    std::shared_ptr<StatusMessage> status;
    /// The built-in pictures as textures.
    std::shared_ptr<EmbeddedPictures> pictures;
    bool quitting = false;
    Page page = Page::Home;
};

struct WindowStateInputs {
    std::shared_ptr<config::SharedConfig> config;
    std::shared_ptr<protocol::SocketLink> socket_link;
    std::shared_ptr<equipment::CollectorState> collector_state;
    std::shared_ptr<service::FtpService> ftp_service;
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<ui::BackgroundState> background;
    std::shared_ptr<ui::TextureStore> textures;
    std::shared_ptr<network::PublicIpSlot> public_ip;
};

/// The state at window creation: local address, form buffers from the configuration, an empty
/// status slot, home page.
WindowState build_window_state(WindowStateInputs inputs);

/// Fills the four form buffers from the configuration (read lock).
void load_form(WindowState& state);

}  // namespace vantora::app
