#include "status_notifier_watcher.hpp"

#include <gio/gio.h>

#include <future>
#include <thread>

namespace vantora::test {
namespace {

constexpr const char* k_introspection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

struct StatusNotifierWatcher::Impl {
    bool host_registered;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::promise<bool> ready;
    /// Set on the watcher's thread once `ready` has its value.
    bool answered = false;
    /// Set by the constructor from `ready`.
    bool owned = false;
    std::thread thread;

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
            return g_variant_new_boolean(self->host_registered);
        }
        if (g_strcmp0(name, "ProtocolVersion") == 0) {
            return g_variant_new_int32(0);
        }
        return g_variant_new_strv(nullptr, 0);
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Impl*>(data)->ready.set_value(true);
    }

    static void on_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->answered) {
            self->answered = true;  // only the first answer counts
            self->ready.set_value(false);
        }
    }

    void run() {
        g_main_context_push_thread_default(context);
        // A connection of its own, so that it also works inside the process it serves.
        GDBusConnection* bus = nullptr;
        if (gchar* address =
                g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            bus = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(address);
        }
        guint object = 0;
        guint name = 0;
        if (!bus) {
            ready.set_value(false);
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
            static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
            object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                                       node->interfaces[0], &vtable, this, nullptr,
                                                       nullptr);
            g_dbus_node_info_unref(node);
            name = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                                G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired_first,
                                                on_lost, this, nullptr);
            g_main_loop_run(loop);
            g_bus_unown_name(name);
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context);
    }

    static void on_acquired_first(GDBusConnection* bus, const gchar* n, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->answered) {
            self->answered = true;
            on_acquired(bus, n, data);
        }
    }
};

StatusNotifierWatcher::StatusNotifierWatcher(bool host_registered) : m_impl(new Impl) {
    m_impl->host_registered = host_registered;
    auto answer = m_impl->ready.get_future();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
    m_impl->owned = answer.get();
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    g_main_context_invoke(
        m_impl->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_impl->loop);
    m_impl->thread.join();
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

bool StatusNotifierWatcher::owned() const {
    return m_impl->owned;
}

}  // namespace vantora::test
