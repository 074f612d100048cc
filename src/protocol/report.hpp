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
    std::string data;                // a JSON text (walk data or URI data)
    std::string hostname;            // filled by make_report from hostname()
    std::optional<std::string> key;  // always absent in the agent's own reports
    std::uint8_t passport = 0;
};

/// Where producers hand their reports (the socket link in the agent). send_report returns at once;
/// the producer learns nothing about the outcome.
class ReportSink {
  public:
    virtual ~ReportSink() = default;
    virtual void send_report(Report report) = 0;
};

/// The host name by gethostname; "unknown" when the call fails or the name is not UTF-8.
std::string hostname();

/// A report with the host name read now.
Report make_report(std::string guid, std::string lhost, std::string eq_ip, std::string data,
                   std::uint8_t passport);

}  // namespace vantora::protocol
