#pragma once
// One reading to send to the service, and its two wire forms: the JSON text carried over
// Socket.IO and the form fields of the HTTPS fallback.
#include <cstdint>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "runtime/result.hpp"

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

struct SerialisationError {
    std::string text;
    std::string message() const { return text; }
};

/// The Socket.IO form of a report: a JSON object without spaces, keys in the order guid, lhost,
/// key, eqIp, data, hostname, passport; key is null when absent. Fails when a field is not valid
/// UTF-8. Written once into a buffer of the exact size: a report can be hundreds of MiB.
Result<std::string, SerialisationError> report_json(const Report& report);

/// The argument of the "agentdata" event: {"data":<report_json as a JSON string>}, written in one
/// pass into one buffer of the exact size, without the report JSON text in between.
Result<std::string, SerialisationError> agentdata_argument(const Report& report);

/// The form fields of the HTTPS fallback, in the order the counting server expects. Takes the
/// report by value so that a sender done with it can move its (large) data in.
http::Form report_form(Report report);

}  // namespace vantora::protocol
