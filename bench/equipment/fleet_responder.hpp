#pragma once
// A fleet of simulated SNMP devices for benchmarks: each device is one UDP socket on its own
// address that answers v1/v2c and/or SNMPv3 (USM) Get, GetNext and GetBulk from an in-memory
// MIB, after a set latency. Every device runs on one io_context (one or two threads serve any
// number of devices), and the answers wait on timers, so a slow device never delays another.
//
// Meant to stand in for printers where one snmpd per address would be the bottleneck: nothing
// is computed per request beyond the codec, a lookup in a sorted table and, for v3, the USM
// digest and cipher.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "printer_mib.hpp"
#include "runtime/result.hpp"
#include "usm_agent.hpp"

namespace vantora::bench {

using test::UsmAgent;
using test::UsmKeyCache;
using test::UsmStats;
using test::UsmUser;

struct DeviceProfile {
    boost::asio::ip::udp::endpoint endpoint;
    /// The v1/v2c community; nullopt makes the device silent to v1/v2c, as to a wrong one.
    std::optional<std::string> community = "public";
    /// SNMPv3 users; none makes the device silent to v3.
    std::vector<UsmUser> users;
    /// Empty: derived from the endpoint's address (see fleet_engine_id).
    std::string engine_id;
    std::uint32_t engine_boots = 1;
    /// snmpEngineTime at start; it then counts seconds.
    std::uint32_t engine_time = 0;
    /// How long after a request its answer is sent (the device's own processing time).
    std::chrono::microseconds latency = std::chrono::milliseconds(2);
    /// Shared by devices that answer alike. Required.
    std::shared_ptr<const PrinterMib> mib;
};

/// Totals over the fleet; read while it runs.
struct FleetStats {
    std::uint64_t received = 0;
    std::uint64_t answered = 0;
    /// Not answered: undecodable, wrong community, or a v3 failure without a Report.
    std::uint64_t ignored = 0;
    /// v3 Reports sent (discovery, time window, unknown user, wrong digest …), among answered.
    std::uint64_t reports = 0;
};

class FleetResponder {
  public:
    /// Binds every device and starts serving on `io` (run it on one or two threads). Fails
    /// with the first device that cannot be set up (address not bindable, bad user, no MIB).
    static Result<std::unique_ptr<FleetResponder>, std::string> start(
        boost::asio::io_context& io, std::vector<DeviceProfile> devices);

    /// Stops as stop() does.
    ~FleetResponder();
    FleetResponder(const FleetResponder&) = delete;
    FleetResponder& operator=(const FleetResponder&) = delete;

    /// Closes every socket; answers still waiting on their latency are dropped. Returns at
    /// once; io_context::run returns after the last pending timer (at most one latency).
    /// Thread-safe.
    void stop();

    FleetStats stats() const;
    std::size_t size() const;
    /// The engine id a device answers with (derived or given).
    std::string engine_id(std::size_t device) const;

  private:
    struct Impl;
    explicit FleetResponder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

/// RFC 3411's text format (0x80000000 | enterprise 0, format 4) with "fleet-<address>": unique
/// per address and stable across runs, so a manager's cached engine ids stay valid.
std::string fleet_engine_id(const boost::asio::ip::address& address);

/// Device n of a fleet (0-based) at 127.0.0.0 + first + n, counted across the last two octets:
/// first 10 gives 127.0.0.10 … 127.0.0.255, 127.0.1.0, ….
boost::asio::ip::address_v4 fleet_address(std::uint32_t first, std::uint32_t n);

/// `count` copies of `profile` on consecutive fleet_address(first, n), each with its own
/// derived engine id.
std::vector<DeviceProfile> make_fleet(const DeviceProfile& profile, std::uint32_t first,
                                      std::uint32_t count, std::uint16_t port);

/// The answer of a v1 (`v1`) or v2c/v3 agent to a Get, GetNext, GetBulk or Set PDU.
snmp::Message answer_pdu(const PrinterMib& mib, const snmp::Message& request, bool v1);

}  // namespace vantora::bench
