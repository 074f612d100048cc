#pragma once
// One reading to send to the service.
#include <cstdint>
#include <optional>
#include <string>

namespace vantora::protocol {

struct Report {
    std::string guid;
    std::string lhost;
    std::string eqIp;
    std::string data;  // a JSON text (walk data or URI data)
    std::string hostname;  // filled by make_report from hostname()
    std::optional<std::string> key;  // always absent in the agent's own reports
    std::uint8_t passport = 0;
};

/// The host name by gethostname; "unknown" when the call fails or the name is not UTF-8.
std::string hostname();

/// A report with the host name read now.
Report make_report(std::string guid, std::string lhost, std::string eq_ip, std::string data,
                   std::uint8_t passport);

}  // namespace vantora::protocol
