#pragma once
// The desktop's proxy for one address, as the desktop's own programs find it. On Linux this is
// GIO's GProxyResolver (GNOME's proxy settings, the *_proxy variables through libproxy, PAC
// through glib-networking); a macOS build would answer from CFNetworkCopyProxiesForURL here.
#include <string>
#include <vector>

namespace vantora::platform {

struct ProxyAnswer {
    /// Proxy URIs in order of preference: "direct://", "http://user:password@host:port",
    /// "socks5://host:port", ... Empty when the lookup failed.
    std::vector<std::string> uris;
    /// Why the lookup failed (no credentials in it).
    std::string error;
};

/// Blocks while the desktop's resolver works (a PAC script may run or be downloaded): call it
/// only on a thread that may wait.
ProxyAnswer desktop_proxies_for(const std::string& url);

}  // namespace vantora::platform
