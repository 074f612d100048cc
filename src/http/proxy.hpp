#pragma once
// Which proxy an address goes through. Every HTTP request and the socket link ask the one
// process-wide resolver, so that the agent goes out the way the desktop's own programs do.
//
// With a desktop session (a session bus is announced in DBUS_SESSION_BUS_ADDRESS) the desktop's
// resolver answers (platform/proxy_lookup.hpp: GNOME's settings, the *_proxy variables, PAC).
// Without one, or once use_environment_proxies_only() has been called, only the variables
// http_proxy, https_proxy, all_proxy and no_proxy (or their upper-case forms) count, and D-Bus
// and GSettings are never touched.
//
// A lookup may block (a PAC script), so it runs on the blocking pool, limited in time; its answer
// is kept for a short while per scheme and host. A lookup that fails or takes too long means a
// direct connection.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/proxy_address.hpp"
#include "runtime/runtime.hpp"

namespace vantora::http {

/// One proxy URI of a resolver's answer: "direct://" gives a direct Proxy, "http://[user[:pw]@]
/// host[:port]" (port 8080 when none) or a bare "host:port" an HTTP proxy; nullopt for anything
/// else (SOCKS, HTTPS proxies), which this agent does not speak.
std::optional<Proxy> parse_proxy_uri(std::string_view uri);

/// Proxy URIs for an address, in order of preference (blocking).
using ProxyLookup = std::function<std::vector<std::string>(const std::string& url)>;

/// The lookup over environment variables alone: the scheme's variable (http_proxy for http and
/// ws, https_proxy for https and wss), then all_proxy; no_proxy lists host names (a name covers
/// its subdomains; a leading "." or "*." is allowed), IP addresses, optional ":port", or "*".
std::vector<std::string> environment_proxies(const std::string& url);

/// One variable's value, or null when it is not set.
using VariableLookup = std::function<const char*(const char* name)>;

/// environment_proxies over variables that `lookup` gives instead of the process's environment.
std::vector<std::string> proxies_from_variables(const std::string& url,
                                                const VariableLookup& lookup);

struct ProxyResolverOptions {
    /// Longest wait for one lookup; after it the address goes direct.
    std::chrono::milliseconds limit{std::chrono::seconds(5)};
    /// How long an answer is kept per scheme, host and port.
    std::chrono::milliseconds cache_for{std::chrono::seconds(30)};
    /// False for a lookup that answers at once (the environment variables): it then runs in
    /// the caller, without the pool and the timer.
    bool may_block = true;
};

class ProxyResolver : public std::enable_shared_from_this<ProxyResolver> {
  public:
    /// The process's resolver (see the top of this file), created on first use.
    static std::shared_ptr<ProxyResolver> system();
    /// Makes system() use the environment variables only (a run without a desktop). Has effect
    /// only before system() is first called.
    static void use_environment_proxies_only();

    static std::shared_ptr<ProxyResolver> create(ProxyLookup lookup,
                                                 ProxyResolverOptions options = {});

    /// The proxy for `url`. Never fails: a failed or late lookup means direct.
    runtime::Task<Proxy> resolve(std::string url);

  private:
    /// The lookup on the blocking pool, abandoned after the limit (nullopt then).
    runtime::Task<std::optional<std::vector<std::string>>> lookup_on_pool(std::string url);
    ProxyResolver(ProxyLookup lookup, ProxyResolverOptions options)
        : m_lookup(std::move(lookup)), m_options(options) {}

    struct Cached {
        Proxy proxy;
        std::chrono::steady_clock::time_point until;
    };

    ProxyLookup m_lookup;
    ProxyResolverOptions m_options;
    std::mutex m_mutex;  // guards m_cache only
    std::map<std::string, Cached> m_cache;
};

}  // namespace vantora::http
