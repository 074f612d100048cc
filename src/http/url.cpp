/*
 * Cuts an absolute URL into views by searching for its delimiters, then copies the pieces into
 * strings, and builds the host and port text in the other direction. The two agree on IPv6
 * literals: splitting removes the brackets and joining puts them back.
 */
#include "http/url.hpp"

#include "text/ascii.hpp"

namespace vantora::http {

std::optional<UrlParts> split_url(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = text::to_ascii_lower(url.substr(0, colon));
    auto rest = url.substr(colon + 3);
    // The fragment goes first, so a '/' or '?' inside it cannot be taken for the start of the
    // target.
    rest = rest.substr(0, rest.find('#'));
    const auto target_at = rest.find_first_of("/?");
    auto authority = rest.substr(0, target_at);
    if (target_at == std::string_view::npos) {
        parts.target = "/";
    } else {
        parts.target = std::string(rest.substr(target_at));
        if (parts.target.starts_with('?')) {
            parts.target.insert(0, "/");
        }
    }
    // The last '@' ends the user information, so one inside a password does not become part of the
    // host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        parts.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            parts.port = std::string(authority.substr(close + 2));
        }
    } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
        parts.host = std::string(authority.substr(0, c));
        parts.port = std::string(authority.substr(c + 1));
    } else {
        parts.host = std::string(authority);
    }
    return parts;
}

std::string join_host_port(std::string_view host, std::string_view port) {
    std::string out;
    // Only an IPv6 literal has a colon in its host: "::1" and "80" give "[::1]:80".
    const bool literal = host.find(':') != std::string_view::npos;
    out.reserve(host.size() + port.size() + 3);
    out += literal ? "[" : "";
    out += host;
    out += literal ? "]:" : ":";
    out += port;
    return out;
}

}  // namespace vantora::http
