#pragma once
// The mini browser process's own window code (GTK 3 and WebKitGTK); only that process links it.
#include <functional>

#include "platform/browser_window.hpp"
#include "runtime/result.hpp"

namespace vantora::platform {

/// Lowers the web view's memory use (no GPU compositing) unless the environment already says
/// otherwise. Call before GTK starts, while the process has one thread.
void prepare_web_environment();

/// Creates the window with the page loading in it, centres it on the screen and shows it in
/// front; `on_closed` runs when the user has closed it. A failed step frees what the earlier
/// steps made and shows nothing (the address itself was checked by the agent; MalformedUrl
/// here means the process's own check disagreed).
Result<void, BrowserWindowFailure> open_web_window(const BrowserWindowSpec& spec,
                                                   std::function<void()> on_closed);

}  // namespace vantora::platform
