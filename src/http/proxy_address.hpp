#pragma once
// One proxy the agent may go through: what the proxy choice answers and what the HTTP client
// and the Socket.IO client connect through.
#include <string>

namespace vantora::http {

/// Direct, or an HTTP proxy. The credentials go only into Proxy-Authorization.
struct Proxy {
    std::string host{};  // empty: direct
    std::string port{};
    std::string user{};  // percent-decoded
    std::string password{};

    bool direct() const { return host.empty(); }
    /// "host:port": what logs and error texts show. Never the credentials.
    std::string label() const;
    /// "http://host:port", without the credentials.
    std::string url() const;
    /// The Proxy-Authorization value ("Basic " and the base64 of "user:password"); empty when
    /// the proxy takes no credentials.
    std::string authorization() const;

    friend bool operator==(const Proxy&, const Proxy&) = default;
};

}  // namespace vantora::http
