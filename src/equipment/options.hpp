#pragma once
// Internal knobs of equipment monitoring. The agent always uses the defaults; tests and
// benchmarks change them to stay on loopback (the interface listing, the SNMP port, where a probe
// really goes, the server and device-page addresses) and to shorten the periods.
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "network/interfaces.hpp"
#include "runtime/result.hpp"
#include "snmp/walker.hpp"

namespace vantora::equipment {

using InterfaceListing = Result<std::vector<network::InterfaceAddress>, std::string>;

struct EquipmentOptions {
    /// The host's interface addresses; network::list_interface_addresses when empty.
    std::function<InterfaceListing()> list_interfaces;
    /// UDP port of every device's SNMP agent.
    unsigned short snmp_port = snmp::k_snmp_port;
    /// Where the probe of a scanned address is really sent (and the address then recorded as the
    /// found device); the address itself when empty.
    std::function<boost::asio::ip::address_v4(boost::asio::ip::address_v4)> probe_address;
    /// The equipment list address; the counting server's "/getEqList" when empty.
    std::string equipment_list_url;
    /// Ports put after the device address in device-page addresses; none (443 and 80) when unset.
    std::optional<unsigned short> device_https_port;
    std::optional<unsigned short> device_http_port;
    std::chrono::milliseconds equipment_list_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds device_page_timeout{std::chrono::seconds(10)};
    std::chrono::steady_clock::duration discovery_period{std::chrono::seconds(3600)};
    std::chrono::steady_clock::duration polling_period{std::chrono::seconds(3600)};
    /// Probes running at once across a scan, and walks at once within one poll.
    std::size_t scan_permits = 32;
    std::size_t poll_permits = 4;

    InterfaceListing interfaces() const {
        return list_interfaces ? list_interfaces() : network::list_interface_addresses();
    }
    boost::asio::ip::address_v4 probe_target(boost::asio::ip::address_v4 address) const {
        return probe_address ? probe_address(address) : address;
    }
};

}  // namespace vantora::equipment
