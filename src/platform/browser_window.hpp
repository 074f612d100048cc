#pragma once
// A small top-level window that shows one web page (WebKitGTK on Linux, NSWindow with WKWebView
// on macOS). Once shown it belongs to the system: the caller keeps no reference, and the window
// is freed when the user closes it. Main thread only.
//
// On Linux the windows live in a process of their own (the mini browser process, a small
// program installed beside the agent): WebKitGTK, its JavaScript engine and its speech
// synthesiser would otherwise stay in the agent's memory for good once loaded. One such process
// at a time holds every open window; it ends with its last window or with the agent.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::platform {

struct BrowserWindowSpec {
    std::string title;
    std::string url;
    int width = 480;
    int height = 720;
};

/// The step at which opening failed.
enum class BrowserWindowFailure {
    Process,        // the mini browser process could not be started or did not answer in time
    Window,         // the window could not be created
    Configuration,  // the web view's settings could not be created
    WebView,        // the web view could not be created
    UrlText,        // the address is not valid text for the system
    MalformedUrl,   // the system rejected the address
};

/// The text as the system takes it: NUL characters dropped; nullopt when what remains is not
/// valid UTF-8.
std::optional<std::string> to_system_string(std::string_view text);

using BrowserFailureHandler = std::function<void(BrowserWindowFailure)>;

/// Opens a further window with the page loading in it, centred on the screen and in front. The
/// address is checked before this returns (UrlText, MalformedUrl); the window itself is made in
/// the mini browser process, whose failure arrives later on the main loop. `on_failure` runs at
/// most once, on the main thread.
void open_browser_window(const BrowserWindowSpec& spec, BrowserFailureHandler on_failure);

/// Closes every mini browser window and ends their process (the agent's quit path). Waits at
/// most two seconds for the process to go.
void close_browser_windows();

}  // namespace vantora::platform
