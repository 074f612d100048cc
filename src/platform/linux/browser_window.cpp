// The mini browser window on GTK 3 and WebKitGTK (webkit2gtk-4.1).
#include "platform/browser_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace vantora::platform {

std::optional<std::string> to_system_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\0') {
            out += c;
        }
    }
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
        return std::nullopt;
    }
    return out;
}

void prepare_browser_environment() {
    // Without GPU compositing each web process keeps far less memory; a value set by the user
    // or the session wins.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

Result<void, BrowserWindowFailure> open_browser_window(const BrowserWindowSpec& spec) {
    static bool prepared = false;
    if (!prepared) {
        prepare_browser_environment();
        prepared = true;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) {
        return BrowserWindowFailure::Window;
    }
    // Closing destroys (and frees) the window: GTK's default for a top-level window.
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NORMAL);
    if (auto title = to_system_string(spec.title)) {
        gtk_window_set_title(GTK_WINDOW(window), title->c_str());
    }

    WebKitSettings* settings = webkit_settings_new();
    if (settings == nullptr) {
        gtk_widget_destroy(window);
        return BrowserWindowFailure::Configuration;
    }
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    if (view == nullptr) {
        gtk_widget_destroy(window);
        return BrowserWindowFailure::WebView;
    }
    g_object_ref_sink(view);

    auto fail = [&](BrowserWindowFailure failure) {
        g_object_unref(view);
        gtk_widget_destroy(window);
        return failure;
    };
    auto url = to_system_string(spec.url);
    if (!url) {
        return fail(BrowserWindowFailure::UrlText);
    }
    if (!g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
        return fail(BrowserWindowFailure::MalformedUrl);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url->c_str());

    gtk_container_add(GTK_CONTAINER(window), view);
    g_object_unref(view);  // the window holds it now
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return {};
}

}  // namespace vantora::platform
