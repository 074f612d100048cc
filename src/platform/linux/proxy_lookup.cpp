#include "platform/proxy_lookup.hpp"

#include <gio/gio.h>

namespace vantora::platform {

ProxyAnswer desktop_proxies_for(const std::string& url) {
    ProxyAnswer answer;
    // The default VFS first, outside GIO's module lock. GIO builds the default resolver while it
    // holds that lock, and libproxy 0.5's (Debian 13) asks for the default VFS as it is built;
    // if another thread is making the default VFS just then (GTK, loading its style on the
    // window thread), that thread waits for the lock and this one for the VFS: both hang.
    g_vfs_get_default();
    // The default resolver is created once by GIO and is safe to use from any thread.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    GError* error = nullptr;
    gchar** uris = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (uris == nullptr) {
        answer.error = error != nullptr ? error->message : "GProxyResolver";
        g_clear_error(&error);
        return answer;
    }
    for (gchar** u = uris; *u != nullptr; ++u) {
        answer.uris.emplace_back(*u);
    }
    g_strfreev(uris);
    return answer;
}

}  // namespace vantora::platform
