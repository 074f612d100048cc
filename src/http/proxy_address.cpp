/*
 * Gives a proxy's fields the textual forms a connection needs: an address that leaves the
 * credentials out, and a separate header value that carries them.
 */
#include "http/proxy_address.hpp"

#include <cstdint>
#include <string_view>

#include "http/url.hpp"

namespace vantora::http {

namespace {

std::string base64(std::string_view in) {
    static constexpr char k_digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    // Each round packs up to three bytes into 24 bits and emits four six-bit digits: "a:b" gives
    // "YTpi", while a lone last byte gives two digits and "==".
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t left = in.size() - i;
        std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
        if (left > 1) {
            n |= static_cast<unsigned char>(in[i + 1]) << 8;
        }
        if (left > 2) {
            n |= static_cast<unsigned char>(in[i + 2]);
        }
        out += k_digits[(n >> 18) & 63];
        out += k_digits[(n >> 12) & 63];
        out += left > 1 ? k_digits[(n >> 6) & 63] : '=';
        out += left > 2 ? k_digits[n & 63] : '=';
    }
    return out;
}

}  // namespace

std::string Proxy::label() const {
    return join_host_port(host, port);
}

std::string Proxy::url() const {
    return "http://" + label();
}

std::string Proxy::authorization() const {
    // Only the user name decides: a password without one yields no header value.
    if (user.empty()) {
        return {};
    }
    return "Basic " + base64(user + ":" + password);
}

}  // namespace vantora::http
