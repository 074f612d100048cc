/*
 * Lists the IPv4 and IPv6 addresses of the machine's network interfaces and picks one IPv4 address
 * from such a list as text. An interface with several addresses gives several entries.
 */
#include "network/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vantora::network {

Result<std::vector<InterfaceAddress>, std::string> list_interface_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::string(std::strerror(errno));
    }
    std::vector<InterfaceAddress> out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs() reports an interface without an address with a null pointer here, so this
        // test must precede the sa_family read.
        if (it->ifa_addr == nullptr) {
            continue;
        }
        InterfaceAddress entry;
        entry.interface_name = it->ifa_name != nullptr ? it->ifa_name : "";
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            entry.address = boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            std::array<unsigned char, 16> bytes{};
            std::memcpy(bytes.data(), sin6->sin6_addr.s6_addr, bytes.size());
            // The scope id ties a link-local address (fe80::) to its interface.
            entry.address = boost::asio::ip::address_v6(bytes, sin6->sin6_scope_id);
        } else {
            continue;
        }
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return out;
}

std::string local_ipv4_text(const Result<std::vector<InterfaceAddress>, std::string>& listing) {
    if (listing.has_value()) {
        for (const auto& entry : *listing) {
            if (entry.address.is_v4() && !entry.loopback) {
                return entry.address.to_string();
            }
        }
    }
    return "0.0.0.0";
}

std::string local_ipv4_text() {
    return local_ipv4_text(list_interface_addresses());
}

}  // namespace vantora::network
