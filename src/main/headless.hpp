#pragma once
// The agent without a desktop: the background work runs on the task runtime while the main
// thread only waits for SIGTERM or SIGINT. Nothing here loads X, GTK or D-Bus.
#include <filesystem>
#include <functional>
#include <memory>

#include "config/config.hpp"

namespace vantora::main {

/// Blocks the calling (main) thread until SIGTERM or SIGINT arrives. Both signals must already
/// be blocked on this thread. `quit_requested` reports a signal that a handler noted instead
/// (one delivered before the block, or to a thread that a library started before main).
void run_headless(const std::function<bool()>& quit_requested);

/// Where the FTP passwords live without a Secret Service: "secrets.json" in the configuration
/// folder, readable and writable by its owner only.
std::shared_ptr<config::SecretStore> headless_secret_store(const std::filesystem::path& folder);

}  // namespace vantora::main
