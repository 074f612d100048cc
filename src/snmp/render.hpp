#pragma once
// How SNMP values become the texts that travel to the service in reports.
#include <string>
#include <string_view>

#include "snmp/ber.hpp"

namespace vantora::snmp {

/// The OID in dotted form with a leading "." (".1.3.6.1.2.1.1.1.0"); "." for no components.
std::string oid_text(const Oid& oid);

/// Each octet as two upper-case hex digits joined by "-" ("00-1B-A9-3C-4D-5E"); "" for none.
std::string hex_octets(std::string_view octets);

/// The text of one value: printable OCTET STRINGs as they are, others in hex; unsigned types
/// with their type prefix ("COUNTER32: 7"); the exceptions as "END OF MIB VIEW" and the like.
/// Values the codec keeps raw (unknown or malformed types) are given as `hex_octets` of their
/// contents.
std::string render_value(const Value& value);

/// `render_value`, except that the interface-1 physical address (".1.3.6.1.2.1.2.2.1.6.1")
/// given as an OCTET STRING is always in hex, even when its octets happen to be printable.
std::string value_text(std::string_view oid, const Value& value);

}  // namespace vantora::snmp
