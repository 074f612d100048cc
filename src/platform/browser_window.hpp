#pragma once
// A small top-level window that shows one web page (GTK with WebKitGTK on Linux, NSWindow with
// WKWebView on macOS). Once shown it belongs to the system: the caller keeps no reference, and
// the window is freed when the user closes it. Main thread only.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace vantora::platform {

struct BrowserWindowSpec {
    std::string title;
    std::string url;
    int width = 480;
    int height = 720;
};

/// The step at which opening failed.
enum class BrowserWindowFailure {
    Window,         // the window could not be created
    Configuration,  // the web view's settings could not be created
    WebView,        // the web view could not be created
    UrlText,        // the address is not valid text for the system
    MalformedUrl,   // the system rejected the address
};

/// The text as the system takes it: NUL characters dropped; nullopt when what remains is not
/// valid UTF-8.
std::optional<std::string> to_system_string(std::string_view text);

/// Creates the window with the page loading in it, centres it on the screen and shows it in
/// front. A failed step frees what the earlier steps made and shows nothing.
Result<void, BrowserWindowFailure> open_browser_window(const BrowserWindowSpec& spec);

/// Lowers the web view's memory use (no GPU compositing) unless the environment already says
/// otherwise. Call before the first web view exists, ideally before other threads start.
void prepare_browser_environment();

}  // namespace vantora::platform
