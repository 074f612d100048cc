#pragma once
// The main window's state: built once when the window exists, owned by the event loop until it
// ends, touched only on the main thread. The shared objects are read under their own short
// locks; the window never waits for a task.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/agent_services.hpp"
#include "app/embedded_pictures.hpp"
#include "app/ftp_form.hpp"
#include "app/spacing_fit.hpp"
#include "app/status_message.hpp"
#include "network/public_ip.hpp"
#include "ui/background.hpp"

namespace vantora::app {

enum class Page { Home, Settings, Ftp };

/// What the window shows for a computer without a local IPv4 address.
inline constexpr std::string_view k_address_unknown = "확인 실패";

struct WindowState {
    /// The agent's shared objects, borrowed from `main` for the window's lifetime.
    const AgentServices* services = nullptr;
    /// The computer's local IPv4 address, or "확인 실패"; found once, never refreshed.
    std::string local_address;
    /// Edit buffers of the FTP page's form rows (USER, PASS, PORT, PATH).
    FtpForm form;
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
    /// Whether a hidden window could be shown again from the status item (one exists and the
    /// desktop shows status items); empty counts as yes. When not, closing minimises instead.
    std::function<bool()> tray_reachable;
    bool quitting = false;
    Page page = Page::Home;
    /// Pixels per point of the window's surface (the desktop's content scale): the pictures
    /// and the downloaded background are made for it.
    float scale = 1;
    /// Keyed by page and FTP mode.
    std::map<std::string, SpacingFit> spacing_fits;

    /// The shared services, or an empty set for a window built without them.
    const AgentServices& shared() const {
        static const AgentServices none;
        return services ? *services : none;
    }
};

/// What the window factory made for the window besides the shared services.
struct WindowParts {
    std::shared_ptr<ui::BackgroundState> background;
    std::shared_ptr<ui::TextureStore> textures;
    std::shared_ptr<network::PublicIpSlot> public_ip;
};

/// The state at window creation: local address, form buffers from the configuration, an empty
/// status slot, home page.
WindowState build_window_state(const AgentServices& services, WindowParts parts);

/// Fills the four form buffers from the configuration (read lock).
void load_form(WindowState& state);

}  // namespace vantora::app
