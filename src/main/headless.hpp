#pragma once
// The agent without a desktop: the background work runs on the task runtime while the main
// thread only waits for SIGTERM or SIGINT. Nothing here loads X, GTK or D-Bus.
#include <filesystem>
#include <memory>

#include "config/config.hpp"

namespace vantora::main {

/// Blocks the calling (main) thread until `quit_descriptor` (quit_signal::descriptor()) becomes
/// readable: SIGTERM or SIGINT arrived.
void run_headless(int quit_descriptor);

/// Where the FTP passwords live without a Secret Service: "secrets.json" in the configuration
/// folder, readable and writable by its owner only.
std::shared_ptr<config::SecretStore> headless_secret_store(const std::filesystem::path& folder);

}  // namespace vantora::main
