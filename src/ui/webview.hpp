#pragma once
// The mini browser: the service-request chat page in a small window of its own. Every call
// opens a further window; the agent keeps no reference to it and closing it affects nothing
// else. Main thread only. (On Linux the windows live in the mini browser process, see
// platform/browser_window.hpp; a failure there is logged when its answer arrives.)
#include <string>
#include <string_view>

namespace vantora::ui {

inline constexpr std::string_view k_webview_target = "VantoraHelper::ui::webview";
inline constexpr std::string_view k_mini_browser_title = "고장·소모품 신청";
inline constexpr int k_mini_browser_width = 480;
inline constexpr int k_mini_browser_height = 720;

/// Opens the service's request page (https://<service-request host>/start_chat). A failed
/// step is logged at WARN and nothing is shown.
void open_mini_browser();

/// The same window showing `url` instead.
void open_mini_browser(const std::string& url);

}  // namespace vantora::ui
