#pragma once
// Finds the SNMP-speaking devices on the host's own networks: every address of the /24 of each
// usable IPv4 interface address gets one GET of sysDescr.0 with each credential set until one
// answers (SNMPv1, then SNMPv2c, with "public" when the office configured none).
#include <boost/asio/ip/address_v4.hpp>
#include <memory>
#include <vector>

#include "network/interfaces.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "snmp/reader.hpp"

namespace vantora::equipment {

class CollectorState;

struct DiscoveredDevice {
    boost::asio::ip::address_v4 local_address;   // the interface address whose /24 was scanned
    boost::asio::ip::address_v4 device_address;  // the address that answered
    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

inline constexpr std::string_view k_probe_oid = ".1.3.6.1.2.1.1.1.0";

/// The interface addresses to scan, in order: IPv4 only, without 127.x.y.z and 169.254.x.y.
std::vector<boost::asio::ip::address_v4> scan_interfaces(
    const std::vector<network::InterfaceAddress>& listing);

/// a.b.c.1 to a.b.c.254 of the interface address a.b.c.d, without d itself.
std::vector<boost::asio::ip::address_v4> probe_addresses(
    boost::asio::ip::address_v4 interface_address);

/// One probe, holding a permit of `limiter` throughout: true when sysDescr.0 is answered with one
/// of the reader's sets (any value, the empty one included).
runtime::Task<bool> probe_device(std::shared_ptr<runtime::Semaphore> limiter,
                                 std::shared_ptr<snmp::Reader> reader,
                                 boost::asio::ip::address_v4 device);

/// Scans every usable interface's /24 and replaces the state's device list with the result
/// (interface order, then host order; a device seen from two interfaces is listed twice).
runtime::Task<void> scan_local_networks(std::shared_ptr<CollectorState> state);

}  // namespace vantora::equipment
