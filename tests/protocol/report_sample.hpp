#pragma once
// A report as the collector makes one, for the report and socket link tests.
#include <cstdint>
#include <string>

#include "protocol/report.hpp"

namespace vantora::protocol {

inline const std::string k_guid = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";
// A walk data text as the collector makes it: JSON with quotes that must be escaped twice.
inline const std::string k_walk =
    R"({"1.3.6.1.2.1.1.1.0":"Sindoh \"D410\"\n","1.3.6.1.2.1.1.5.0":"복합기"})";

inline Report sample_report(std::uint8_t passport = 0) {
    Report r;
    r.guid = k_guid;
    r.lhost = "192.0.2.10";
    r.eqIp = "192.0.2.77";
    r.data = k_walk;
    r.hostname = "office-mac";
    r.passport = passport;
    return r;
}

}  // namespace vantora::protocol
