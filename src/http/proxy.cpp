/*
 * Chooses the proxy for a request URL and remembers the choice for a while. resolve looks in the
 * cache, then asks the resolver's lookup, either directly or, when the lookup may block, through
 * lookup_on_pool with a time limit. The lookup answers with a list of proxy URIs, taken from
 * environment variables or the desktop's settings, and the first one that parse_proxy_uri accepts
 * is used. With no usable URI, or when the time runs out, the result is a default Proxy, which
 * stands for a direct connection.
 */
#include "http/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "http/url.hpp"
#include "log/log.hpp"
#include "platform/proxy_lookup.hpp"
#include "runtime/timing.hpp"
#include "text/ascii.hpp"

namespace vantora::http {

namespace asio = boost::asio;

namespace {

constexpr std::string_view k_target = "VantoraHelper::http::proxy";

std::atomic<bool> g_environment_only{false};

// The URL's parts as the proxy choice compares them: the host in lower case; no parts at all for
// a URL that cannot be taken apart.
UrlParts url_parts(std::string_view url) {
    auto parts = split_url(url).value_or(UrlParts{});
    parts.host = text::to_ascii_lower(parts.host);
    return parts;
}

// Lets a no_proxy entry such as "example.com:443" match an https URL that names no port.
std::string default_port(const std::string& scheme) {
    return scheme == "https" || scheme == "wss" ? "443" : "80";
}

// Decodes "%" followed by two hex digits and keeps any other "%" as it stands: "a%40b" becomes
// "a@b", while "50%" is unchanged.
std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() &&
            std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The lower-case name wins. An empty value counts as unset, so an empty http_proxy still lets
// HTTP_PROXY apply.
const char* variable(const VariableLookup& lookup, const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        if (const char* v = lookup(name); v != nullptr && *v != '\0') {
            return v;
        }
    }
    return nullptr;
}

// Expects a block with a slash, which bypassed checks. A host that is a name and not an IPv4
// address does not parse and so is not in the block.
bool in_ipv4_block(const std::string& host, std::string_view block) {
    const auto slash = block.find('/');
    in_addr address{};
    in_addr network{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1 ||
        inet_pton(AF_INET, std::string(block.substr(0, slash)).c_str(), &network) != 1) {
        return false;
    }
    const int bits = std::atoi(std::string(block.substr(slash + 1)).c_str());
    if (bits < 0 || bits > 32) {
        return false;
    }
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (ntohl(address.s_addr) & mask) == (ntohl(network.s_addr) & mask);
}

// True when no_proxy names the host (and port).
bool bypassed(const UrlParts& url, std::string_view no_proxy) {
    const auto port = url.port.empty() ? default_port(url.scheme) : url.port;
    while (!no_proxy.empty()) {
        const auto comma = no_proxy.find(',');
        auto entry = no_proxy.substr(0, comma);
        // The list moves on before the entry is examined, so each continue below goes to the next
        // entry.
        no_proxy =
            comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
            entry.remove_prefix(1);
        }
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
            entry.remove_suffix(1);
        }
        if (entry == "*") {
            return true;
        }
        // An address block is compared with the host alone; the port plays no part.
        if (entry.find('/') != std::string_view::npos) {
            if (in_ipv4_block(url.host, entry)) {
                return true;
            }
            continue;
        }
        std::string entry_port;
        // For "[::1]:8080" the bracket closes at index 4, so the port is read from index 6 and the
        // entry becomes "::1".
        if (entry.starts_with("[")) {
            const auto close = entry.find(']');
            if (close != std::string_view::npos && close + 1 < entry.size() &&
                entry[close + 1] == ':') {
                entry_port = std::string(entry.substr(close + 2));
            }
            entry = entry.substr(1, close - 1);
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
            // Exactly one colon means host and port. An entry with more is taken as a bare IPv6
            // address and left whole.
            const auto c = entry.find(':');
            entry_port = std::string(entry.substr(c + 1));
            entry = entry.substr(0, c);
        }
        // "*.example.com", ".example.com" and "example.com" mean the same here: the domain itself
        // and its subdomains.
        if (entry.starts_with("*.")) {
            entry.remove_prefix(2);
        } else if (entry.starts_with(".")) {
            entry.remove_prefix(1);
        }
        // An entry without a port matches every port of the host.
        if (entry.empty() || (!entry_port.empty() && entry_port != port)) {
            continue;
        }
        const auto name = text::to_ascii_lower(entry);
        // The character before the suffix must be a dot: for "api.example.com" and "example.com"
        // that is index 15 - 11 - 1 = 3, a dot, while "notexample.com" has a "t" there and does
        // not match.
        if (url.host == name || (url.host.size() > name.size() && url.host.ends_with(name) &&
                                 url.host[url.host.size() - name.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<Proxy> parse_proxy_uri(std::string_view uri) {
    const auto lower = text::to_ascii_lower(uri);
    if (lower == "direct://") {
        return Proxy{};
    }
    std::string_view rest = uri;
    if (lower.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (lower.find("://") != std::string::npos) {
        return std::nullopt;
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    Proxy proxy;
    // The last "@" ends the user info and the first ":" splits it, so "user:p@ss@host:3128" gives
    // the password "p@ss". Decoding comes after the split, so an encoded colon can be part of the
    // user name.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = rest.substr(0, at);
        const auto colon = userinfo.find(':');
        proxy.user = percent_decode(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = percent_decode(userinfo.substr(colon + 1));
        }
        rest = rest.substr(at + 1);
    }
    const auto parts = url_parts("http://" + std::string(rest));
    if (parts.host.empty()) {
        return std::nullopt;
    }
    proxy.host = parts.host;
    proxy.port = parts.port.empty() ? "1080" : parts.port;  // libcurl's default proxy port
    return proxy;
}

std::vector<std::string> environment_proxies(const std::string& url) {
    return proxies_from_variables(url, [](const char* name) { return std::getenv(name); });
}

// Returns a list of one URI. A no_proxy match comes before every proxy variable.
std::vector<std::string> proxies_from_variables(const std::string& url,
                                                const VariableLookup& lookup) {
    const auto parts = url_parts(url);
    if (const char* no_proxy = variable(lookup, "no_proxy", "NO_PROXY");
        no_proxy != nullptr && bypassed(parts, no_proxy)) {
        return {"direct://"};
    }
    const char* value = nullptr;
    if (parts.scheme == "https" || parts.scheme == "wss") {
        value = variable(lookup, "https_proxy", "HTTPS_PROXY");
    } else if (parts.scheme == "http" || parts.scheme == "ws") {
        value = variable(lookup, "http_proxy", "HTTP_PROXY");
    }
    // Reached when the scheme's own variable is unset or empty, and for schemes that have none.
    if (value == nullptr) {
        value = variable(lookup, "all_proxy", "ALL_PROXY");
    }
    if (value == nullptr) {
        return {"direct://"};
    }
    std::string uri = value;
    if (uri.find("://") == std::string::npos) {
        uri = "http://" + uri;
    }
    return {uri};
}

// Takes effect only before the first call of system, which reads the flag once while it builds the
// shared resolver.
void ProxyResolver::use_environment_proxies_only() {
    g_environment_only = true;
}

std::shared_ptr<ProxyResolver> ProxyResolver::system() {
    static const std::shared_ptr<ProxyResolver> resolver = [] {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // "disabled:" is D-Bus's own way of saying that there is no session bus.
        const bool desktop = !g_environment_only && bus != nullptr && *bus != '\0' &&
                             std::string_view(bus) != "disabled:";
        if (!desktop) {
            log::debug(k_target, "프록시: 환경 변수만 사용");
            ProxyResolverOptions options;
            // Reading variables does not wait for anything, so resolve may call this lookup
            // directly instead of using the pool.
            options.may_block = false;
            return create(&environment_proxies, options);
        }
        log::debug(k_target, "프록시: 데스크톱 설정 사용");
        return create([](const std::string& url) {
            // An error is only logged; the URIs are returned either way, and an empty list leads
            // to a direct connection.
            auto answer = platform::desktop_proxies_for(url);
            if (!answer.error.empty()) {
                log::debug(k_target, "프록시 확인 실패: {}", answer.error);
            }
            return std::move(answer.uris);
        });
    }();
    return resolver;
}

// Instances must be owned by a shared_ptr, because resolve calls shared_from_this.
std::shared_ptr<ProxyResolver> ProxyResolver::create(ProxyLookup lookup,
                                                     ProxyResolverOptions options) {
    return std::shared_ptr<ProxyResolver>(new ProxyResolver(std::move(lookup), options));
}

// Gives the lookup's answer, or nullopt when the limit passes first; throws operation_aborted when
// the caller was cancelled.
runtime::Task<std::optional<std::vector<std::string>>> ProxyResolver::lookup_on_pool(
    std::string url) {
    // The lookup runs on the blocking pool; the answer comes back through a channel so that the
    // wait for it can be abandoned when the limit passes (the lookup then ends on its own). The
    // limit is a plain timer that cancels the wait, not a race of two awaitables: the answer is
    // sent from a pool thread, and a race between that and a timer left the caller's next
    // operation cancelled now and then.
    using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                               std::vector<std::string>)>;
    auto executor = co_await asio::this_coro::executor;
    // Room for one answer lets the pool thread's try_send succeed even before the coroutine has
    // begun to receive.
    auto channel = std::make_shared<Answer>(executor, 1);
    // Captures copies and not this, so a lookup that outlasts the wait does not depend on the
    // coroutine or the resolver.
    auto work = [lookup = m_lookup, url, channel] {
        channel->try_send(boost::system::error_code{}, lookup(url));
    };
    asio::post(runtime::blocking_pool(), std::move(work));
    asio::steady_timer limit(executor, m_options.limit);
    // Cancelling the timer also runs this handler, but with an error, so only a real expiry
    // cancels the wait.
    limit.async_wait([channel](boost::system::error_code ec) {
        if (!ec) {
            channel->cancel();
        }
    });
    auto receive = channel->async_receive(asio::as_tuple(asio::use_awaitable));
    auto [ec, uris] = co_await std::move(receive);
    // A time-out and a cancelled caller both end the wait with an error; the clock tells them
    // apart. An answer that was received is used even when the limit has just passed.
    const bool expired = runtime::Clock::now() >= limit.expiry();
    limit.cancel();
    if (!ec) {
        co_return std::move(uris);
    }
    if (!expired) {
        // The caller was cancelled (quitting): that is no time-out to report.
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return std::nullopt;
}

runtime::Task<Proxy> ProxyResolver::resolve(std::string url) {
    // Keeps the resolver alive while the coroutine is suspended in the lookup.
    auto self = shared_from_this();
    const auto parts = url_parts(url);
    // The port belongs to the key: no_proxy entries may name one ("host:8080").
    const auto key =
        parts.scheme + "://" + parts.host + (parts.port.empty() ? "" : ":" + parts.port);
    const auto now = std::chrono::steady_clock::now();
    {
        // The lock ends with this block and is not held across the co_await. Two calls for the
        // same key may therefore both look it up, and the later one overwrites the entry.
        std::lock_guard lock(m_mutex);
        if (const auto it = m_cache.find(key); it != m_cache.end() && it->second.until > now) {
            co_return it->second.proxy;
        }
    }
    std::optional<std::vector<std::string>> uris;
    if (!m_options.may_block) {
        uris = m_lookup(url);
    } else {
        auto looked_up = lookup_on_pool(url);
        uris = co_await std::move(looked_up);
    }
    Proxy chosen;
    if (!uris) {
        log::warn(k_target, "프록시 확인 시간 초과 ({}): 직접 연결", key);
    } else {
        bool usable = false;
        for (const auto& uri : *uris) {
            if (auto proxy = parse_proxy_uri(uri)) {
                chosen = std::move(*proxy);
                usable = true;
                break;
            }
        }
        if (!usable && !uris->empty()) {
            log::debug(k_target, "사용할 수 있는 HTTP 프록시 없음 ({}): 직접 연결", key);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // The time is read again because the lookup may have taken long; an entry's life counts
        // from its answer. Direct connections chosen after a time-out are cached as well.
        const auto stored = std::chrono::steady_clock::now();
        // Clearing out expired entries at each store keeps the cache from growing with every host
        // ever asked for.
        std::erase_if(m_cache, [&](const auto& entry) { return entry.second.until <= stored; });
        m_cache[key] = Cached{chosen, stored + m_options.cache_for};
    }
    co_return chosen;
}

}  // namespace vantora::http
