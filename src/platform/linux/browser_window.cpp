// The mini browser window on GTK 3 and WebKitGTK (webkit2gtk-4.1), inside the browser process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "platform/linux/web_window.hpp"

namespace vantora::platform {
namespace {

void on_destroy(GtkWidget*, gpointer data) {
    auto* on_closed = static_cast<std::function<void()>*>(data);
    (*on_closed)();
}

void free_handler(gpointer data, GClosure*) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void prepare_web_environment() {
    // Without GPU compositing each web process keeps far less memory; a value set by the user
    // or the session wins.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

Result<void, BrowserWindowFailure> open_web_window(const BrowserWindowSpec& spec,
                                                   std::function<void()> on_closed) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) {
        return BrowserWindowFailure::Window;
    }
    // Closing destroys (and frees) the window: GTK's default for a top-level window.
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());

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
    if (!g_uri_is_valid(spec.url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        g_object_unref(view);
        gtk_widget_destroy(window);
        return BrowserWindowFailure::MalformedUrl;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());

    gtk_container_add(GTK_CONTAINER(window), view);
    g_object_unref(view);  // the window holds it now
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                          new std::function<void()>(std::move(on_closed)), free_handler,
                          GConnectFlags{});
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return {};
}

}  // namespace vantora::platform
