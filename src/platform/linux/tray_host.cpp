// The StatusNotifier host as the session bus shows it: the watcher service
// org.kde.StatusNotifierWatcher and its IsStatusNotifierHostRegistered property, followed through
// the watcher's name owner and its host (un)registered signals. Every call is asynchronous, so
// the main loop never waits for the bus.
#include <gio/gio.h>

#include "log/log.hpp"
#include "platform/tray.hpp"

namespace vantora::platform {
namespace {

constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* k_watcher_path = "/StatusNotifierWatcher";
constexpr const char* k_watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr int k_call_timeout_ms = 2000;
constexpr const char* k_target = "VantoraHelper::platform";

// Each new watcher owner leads to a subscription and a query, and the answer sets m_present. The
// callbacks get a raw pointer to this object and run on the main context that was the thread's
// default at construction. m_present has no lock, so present() belongs on that same thread.
class StatusNotifierHost final : public TrayHost {
  public:
    StatusNotifierHost() : m_cancel(g_cancellable_new()) {
        m_watch =
            g_bus_watch_name(G_BUS_TYPE_SESSION, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                             on_appeared, on_vanished, this, nullptr);
    }

    ~StatusNotifierHost() override {
        // Queries still in flight hold a raw pointer to this object. Cancelling makes them finish
        // with G_IO_ERROR_CANCELLED, on which on_answer returns without using that pointer.
        g_cancellable_cancel(m_cancel);
        unsubscribe();
        g_bus_unwatch_name(m_watch);
        g_object_unref(m_cancel);
    }

    bool present() const override { return m_present; }

    void set_present(bool present, const char* why) {
        // Queries often repeat the known state, so only a change is logged.
        if (present != m_present) {
            log::debug(k_target, "트레이 호스트 {}: {}", present ? "있음" : "없음", why);
        }
        m_present = present;
    }

  private:
    static void on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<StatusNotifierHost*>(data);
        // Dropping the earlier connection and subscription first keeps the assignments below from
        // leaking a reference or leaving a second handler behind.
        self->unsubscribe();
        self->m_bus = G_DBUS_CONNECTION(g_object_ref(bus));
        // Subscribing before the query leaves no gap: a host that registers in between still
        // raises a signal, which starts another query. Passing the owner limits the signals to
        // this instance of the watcher.
        self->m_signals = g_dbus_connection_signal_subscribe(
            bus, owner, k_watcher_interface, nullptr, k_watcher_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
        self->query();
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifierHost*>(data);
        // GIO also calls this when the name has no owner at the start, so m_bus may still be null
        // here.
        self->unsubscribe();
        self->set_present(false, "감시 서비스 없음");
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant*, gpointer data) {
        // The prefix covers both registering and unregistering and leaves out the signals about
        // items. The property is read again because one host leaving does not mean that none
        // remains.
        if (g_str_has_prefix(signal, "StatusNotifierHost")) {
            static_cast<StatusNotifierHost*>(data)->query();
        }
    }

    void query() {
        g_dbus_connection_call(
            m_bus, k_watcher_name, k_watcher_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", k_watcher_interface, "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, m_cancel, on_answer,
            this);
    }

    static void on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (!reply) {
            // A cancelled call belongs to a host object that is already gone.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                // Any other failure, including no reply within k_call_timeout_ms, counts as no
                // host.
                static_cast<StatusNotifierHost*>(data)->set_present(false, error->message);
            }
            g_error_free(error);
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The type is tested first because g_variant_get_boolean must not be called on another
        // type; a value of the wrong type counts as no host.
        static_cast<StatusNotifierHost*>(data)->set_present(
            g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value),
            "IsStatusNotifierHostRegistered");
        // Unpacking "v" gave a reference of its own, so the value and the reply are each released.
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    // Safe to repeat: once m_bus is null, a further call does nothing. The subscription goes
    // before the connection reference it depends on.
    void unsubscribe() {
        if (m_bus) {
            if (m_signals) {
                g_dbus_connection_signal_unsubscribe(m_bus, m_signals);
            }
            g_object_unref(m_bus);
        }
        m_bus = nullptr;
        m_signals = 0;
    }

    GCancellable* m_cancel;
    guint m_watch = 0;
    GDBusConnection* m_bus = nullptr;
    guint m_signals = 0;
    // Stays false until the first answer arrives, so a caller that asks right after construction
    // sees no host.
    bool m_present = false;
};

}  // namespace

std::unique_ptr<TrayHost> watch_tray_host() {
    return std::make_unique<StatusNotifierHost>();
}

}  // namespace vantora::platform
