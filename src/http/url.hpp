#pragma once
// The one way the agent takes an absolute URL apart (the HTTP client's proxy choice and the
// Socket.IO client both use it).
#include <optional>
#include <string>
#include <string_view>

namespace vantora::http {

/// The parts of "scheme://[userinfo@]host[:port][/path][?query][#fragment]", as written (nothing
/// is decoded); the user information is left out.
struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // without the brackets of an IPv6 literal
    std::string port;    // empty when the URL names none
    std::string target;  // path and query, "/" when there is neither; never the fragment
};

/// nullopt when `url` has no "scheme://" or an IPv6 literal lacks its closing bracket.
std::optional<UrlParts> split_url(std::string_view url);

/// "host:port", with an IPv6 literal in brackets: a Host header, a CONNECT target, a log label.
std::string join_host_port(std::string_view host, std::string_view port);

}  // namespace vantora::http
