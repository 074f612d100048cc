#pragma once
// Opening a folder, file or web address with the user's default application.
#include <string>
#include <vector>

namespace vantora::platform {

/// Starts the desktop's opener ("xdg-open" on Linux) with `target` as its only argument and
/// returns at once; the outcome is not reported. No shell is involved.
void open_with_default_app(const std::string& target);

/// Starts argv[0] (looked up in PATH) with the other elements as arguments, detached: the call
/// neither waits for it nor leaves a zombie, and the child inherits no descriptor beyond 0 to 2.
/// False when the process could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace vantora::platform
