#pragma once
// Registration of the running program as something the session starts at login (an XDG
// autostart entry on Linux, SMAppService on macOS).
#include <memory>
#include <string>

#include "runtime/result.hpp"

namespace vantora::platform {

enum class LoginItemStatus {
    not_registered,
    enabled,
    /// Present but not usable as ours as it stands (for example it starts another program, or
    /// the user disabled it).
    other,
};

class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() = 0;
    /// Failure text: the operating system's description of the error.
    virtual Result<void, std::string> register_item() = 0;
    virtual Result<void, std::string> unregister_item() = 0;
};

/// The login item of the running program, or nullptr when this system offers none (on Linux:
/// no configuration folder can be determined).
std::unique_ptr<LoginItem> main_login_item();

/// The failure text used when main_login_item() gives nullptr.
std::string login_item_unavailable_text();

}  // namespace vantora::platform
