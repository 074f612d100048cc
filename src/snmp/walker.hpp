#pragma once
// SNMPv1/v2c manager operations: one value (GetRequest), the whole 1.3.6.1 walk
// (GetNextRequest), and a walk that tries SNMPv1 and then SNMPv2c. Community "public", UDP port
// 161 (a parameter only for tests), 2 s per request, no retries.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "snmp/ber.hpp"
#include "snmp/render.hpp"
#include "snmp/snmp_error.hpp"

namespace vantora::snmp {

enum class SnmpVersion { V1, V2c };

inline constexpr unsigned short k_snmp_port = 161;

struct WalkEntry {
    std::string oid;    // dotted with a leading "."
    std::string value;  // value_text of the OID and value
    friend bool operator==(const WalkEntry&, const WalkEntry&) = default;
};

struct WalkResult {
    std::string address;  // the device address as text
    std::vector<WalkEntry> entries;
    /// The credential set that read it; empty when the office configured none.
    std::string set_name;
};

/// Leading dots skipped; "빈 OID" when nothing is left; Parse error on a non-number piece.
Result<std::vector<std::uint64_t>, SnmpError> parse_oid(std::string_view text);

/// One GetRequest on a socket of its own: `value_text` of the first binding of the response.
/// Network error on socket failure, time-out, undecodable datagram, a PDU other than Response, or
/// another request id or community; NoResponse when the response has no binding. The
/// error-status is not examined (an SNMPv1 noSuchName echoes NULL, which gives "").
runtime::Task<Result<std::string, SnmpError>> snmp_get(boost::asio::ip::address device,
                                                       std::string oid, SnmpVersion version,
                                                       unsigned short port = k_snmp_port);
/// GetNextRequests from 1.3.6.1 on a socket of its own, one binding per exchange, until an error
/// status, an exception value, an OID outside 1.3.6.1, an OID the device already returned, any
/// failure, or more than 5000 entries (then 5001 are kept). Fails only when the socket cannot be
/// opened; every later problem ends the walk with the entries gathered so far.
runtime::Task<Result<WalkResult, SnmpError>> snmp_walk(boost::asio::ip::address device,
                                                       SnmpVersion version,
                                                       unsigned short port = k_snmp_port);
/// The SNMPv1 walk when it gives at least one entry, else whatever the SNMPv2c walk gives.
runtime::Task<Result<WalkResult, SnmpError>> walk_with_fallback(boost::asio::ip::address device,
                                                                unsigned short port = k_snmp_port);

}  // namespace vantora::snmp
