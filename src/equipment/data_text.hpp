#pragma once
// The two JSON texts carried in a report's data field. Both are written without spaces, keys in
// a fixed order, strings escaped only as JSON requires (other characters stay UTF-8).
#include <string>
#include <string_view>
#include <vector>

#include "snmp/walker.hpp"

namespace vantora::equipment {

/// {"eqIp":address,"eqOids":[{"oid":...,"val":...},...]}
std::string walk_data_text(std::string_view address, const std::vector<snmp::WalkEntry>& entries);

/// {"key":key,"val":page text}
std::string uri_data_text(std::string_view key, std::string_view text);

}  // namespace vantora::equipment
