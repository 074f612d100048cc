#pragma once
// Who holds a listening TCP port, for the FTP port check of --check.
#include <cstdint>
#include <string>

namespace vantora::platform {

/// Who holds a listening TCP port: "name (pid N)", or empty when the system does not tell
/// (another user's process without the right to look). `pid` gets the holder's process id.
std::string port_holder(std::uint16_t port, int& pid);

}  // namespace vantora::platform
