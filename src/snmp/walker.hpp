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
};

/// Leading dots skipped; "빈 OID" when nothing is left; Parse error on a non-number piece.
Result<std::vector<std::uint64_t>, SnmpError> parse_oid(std::string_view text);

runtime::Task<Result<std::string, SnmpError>> snmp_get(boost::asio::ip::address device,
                                                       std::string oid, SnmpVersion version,
                                                       unsigned short port = k_snmp_port);
runtime::Task<Result<WalkResult, SnmpError>> snmp_walk(boost::asio::ip::address device,
                                                       SnmpVersion version,
                                                       unsigned short port = k_snmp_port);
runtime::Task<Result<WalkResult, SnmpError>> walk_with_fallback(boost::asio::ip::address device,
                                                                unsigned short port = k_snmp_port);

}  // namespace vantora::snmp
