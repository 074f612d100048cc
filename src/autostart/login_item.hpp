#pragma once
// Launch at login: bringing the session's login item in line with the user's wish. Main thread
// only; both operations ask the system afresh on every call.
#include <string>

#include "runtime/result.hpp"

namespace vantora::autostart {

/// Registers the running agent to start at login (does nothing but log at DEBUG when it already
/// is). The failure text is the system's description of the error.
Result<void, std::string> enable_launch_at_login();

/// Removes the registration when there is one; the outcome is only logged.
void disable_launch_at_login();

}  // namespace vantora::autostart
