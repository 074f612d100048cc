/*
 * Opens a browser window of fixed title and size through the platform layer and turns each kind of
 * failure it reports into a warning in the log. The version without an argument only supplies the
 * configured request address and forwards to the other.
 */
#include "ui/webview.hpp"

#include "log/log.hpp"
#include "network/endpoints.hpp"
#include "platform/browser_window.hpp"

namespace vantora::ui {

void open_mini_browser() {
    open_mini_browser(network::endpoints().service_request_url());
}

// Returns no result: a caller cannot tell whether the window appeared, as failures go only to the
// callback.
void open_mini_browser(const std::string& url) {
    using platform::BrowserWindowFailure;
    platform::open_browser_window(
        {.title = std::string(k_mini_browser_title),
         .url = url,
         .width = k_mini_browser_width,
         .height = k_mini_browser_height},
        [](BrowserWindowFailure failure) {
            // The callback captures nothing, so it stays valid even when it runs after this
            // function has returned.
            switch (failure) {
                case BrowserWindowFailure::Process:
                    log::warn(k_webview_target, "미니 브라우저: 브라우저 프로세스 시작 실패");
                    break;
                case BrowserWindowFailure::Window:
                    log::warn(k_webview_target, "미니 브라우저: NSWindow 생성 실패");
                    break;
                case BrowserWindowFailure::Configuration:
                    log::warn(k_webview_target, "미니 브라우저: WKWebViewConfiguration 생성 실패");
                    break;
                case BrowserWindowFailure::WebView:
                    log::warn(k_webview_target, "미니 브라우저: WKWebView 생성 실패");
                    break;
                case BrowserWindowFailure::UrlText:
                    log::warn(k_webview_target, "미니 브라우저: URL 문자열 변환 실패");
                    break;
                case BrowserWindowFailure::MalformedUrl:
                    log::warn(k_webview_target, "미니 브라우저: 잘못된 URL 형식");
                    break;
            }
        });
}

}  // namespace vantora::ui
