#pragma once
// The session's keyring for the two FTP passwords: the Secret Service (through libsecret) on
// Linux, the login Keychain on macOS. The settings reach it only through config::SecretStore and
// its SecretKeeper, which bounds every call.
#include <memory>

#include "config/secret_keeper.hpp"

namespace vantora::platform {

/// The keyring of the user's session. A call may wait for the user (an unlock prompt);
/// cancel() from another thread ends the call in flight and every later one at once.
std::shared_ptr<config::SecretStore> session_secret_store();

}  // namespace vantora::platform
