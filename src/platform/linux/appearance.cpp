// Dark appearance on Linux: the desktop portal's "color-scheme" (1 = prefer dark) when a portal
// answers, else GTK's gtk-application-prefer-dark-theme setting. Both are followed as they change.
#include "platform/appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>

namespace vantora::platform {
namespace {

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_settings_iface = "org.freedesktop.portal.Settings";

/// Unwraps the nested variants the portal's Read returns.
GVariant* unbox(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    return value;
}

class LinuxAppearance final : public Appearance {
  public:
    LinuxAppearance() {
        m_settings = gtk_settings_get_default();
        if (m_settings) {
            m_gtk_handler =
                g_signal_connect(m_settings, "notify::gtk-application-prefer-dark-theme",
                                 G_CALLBACK(on_gtk_setting), this);
            read_gtk_setting();
        }
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (m_bus) {
            read_portal();
            m_portal_handler = g_dbus_connection_signal_subscribe(
                m_bus, k_portal_name, k_settings_iface, "SettingChanged", k_portal_path,
                "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this,
                nullptr);
        }
    }

    ~LinuxAppearance() override {
        if (m_settings && m_gtk_handler) {
            g_signal_handler_disconnect(m_settings, m_gtk_handler);
        }
        if (m_bus) {
            if (m_portal_handler) {
                g_dbus_connection_signal_unsubscribe(m_bus, m_portal_handler);
            }
            g_object_unref(m_bus);
        }
    }

    bool prefers_dark() const override {
        // 0 means "no preference": GTK's own setting decides then.
        if (m_portal_scheme && *m_portal_scheme != 0) {
            return *m_portal_scheme == 1;
        }
        return m_gtk_dark;
    }

  private:
    static void on_gtk_setting(GObject*, GParamSpec*, gpointer self) {
        static_cast<LinuxAppearance*>(self)->read_gtk_setting();
    }

    static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(key, "color-scheme") == 0) {
            value = unbox(value);
            if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
                static_cast<LinuxAppearance*>(self)->m_portal_scheme = g_variant_get_uint32(value);
            }
        }
        if (value) {
            g_variant_unref(value);
        }
    }

    void read_gtk_setting() {
        gboolean dark = FALSE;
        g_object_get(m_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        m_gtk_dark = dark;
    }

    void read_portal() {
        // No auto-start: a missing portal must not be launched just to answer this, and the
        // call must not hold up the window for long.
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, k_portal_name, k_portal_path, k_settings_iface, "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
        if (!reply) {
            return;
        }
        GVariant* value = unbox(g_variant_get_child_value(reply, 0));
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            m_portal_scheme = g_variant_get_uint32(value);
        }
        if (value) {
            g_variant_unref(value);
        }
        g_variant_unref(reply);
    }

    GtkSettings* m_settings = nullptr;
    gulong m_gtk_handler = 0;
    GDBusConnection* m_bus = nullptr;
    guint m_portal_handler = 0;
    std::optional<guint32> m_portal_scheme;
    bool m_gtk_dark = false;
};

}  // namespace

std::unique_ptr<Appearance> watch_appearance() {
    return std::make_unique<LinuxAppearance>();
}

}  // namespace vantora::platform
