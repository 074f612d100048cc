#pragma once
// The host's interface addresses, as getifaddrs lists them.
#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "runtime/result.hpp"

namespace vantora::network {

struct InterfaceAddress {
    std::string interface_name;
    boost::asio::ip::address address;  // IPv4 or IPv6
    bool loopback = false;             // the interface carries IFF_LOOPBACK
};

/// Every AF_INET and AF_INET6 address, in getifaddrs order; the error text on failure.
Result<std::vector<InterfaceAddress>, std::string> list_interface_addresses();

/// The first IPv4 address of an interface not flagged as loopback, in dotted-quad form
/// ("0.0.0.0" when there is none or the listing fails).
std::string local_ipv4_text(const Result<std::vector<InterfaceAddress>, std::string>& listing);
std::string local_ipv4_text();

}  // namespace vantora::network
