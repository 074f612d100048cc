#pragma once
// The path checks of --check: every service endpoint of hosts.json (name resolution, TCP
// connect, TLS with a valid certificate, an HTTP answer), the Socket.IO handshake, the
// public-address lookup, the local FTP port and an SNMP read of each given device. All run at
// once, each within its own time limit, through the proxy the agent would choose.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "network/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "snmp/reader.hpp"

namespace vantora::http {
class ProxyResolver;
}

namespace vantora::status {

struct CheckContext {
    network::Endpoints endpoints;
    /// Where each address's proxy comes from; null: http::ProxyResolver::system().
    std::shared_ptr<http::ProxyResolver> proxy;
    /// The configured FTP server port.
    std::uint16_t ftp_port = 2121;
    /// The running agent whose hold on the FTP port is its own; 0 when none runs.
    int agent_pid = 0;
    /// Judge the FTP port for the system unit's agent rather than for this process: the unit has
    /// no privilege, so a port below net.ipv4.ip_unprivileged_port_start is closed to it even
    /// when this command, run as root while the unit is stopped, could bind it.
    bool for_system_unit = false;
    /// Where that setting is read (the kernel's default, 1024, when it cannot be).
    std::filesystem::path unprivileged_port_start_file =
        "/proc/sys/net/ipv4/ip_unprivileged_port_start";
    unsigned short snmp_port = snmp::k_snmp_port;
    /// The office's SNMP credential sets; nullopt: "public" over SNMPv1 then SNMPv2c.
    snmp::CredentialSets snmp_credentials;
    /// Limits of the steps of one endpoint check; a check as a whole ends after `check_limit`.
    std::chrono::milliseconds step_limit{std::chrono::seconds(4)};
    std::chrono::milliseconds check_limit{std::chrono::seconds(12)};
};

struct CheckLine {
    std::string name;    // what was checked, in Korean
    std::string target;  // the address it concerns
    bool ok = false;
    std::string detail;  // what happened, in words a technician acts on
    std::int64_t millis = 0;
};

/// Runs every check concurrently; the lines in a fixed order (endpoints, Socket.IO, public
/// address, FTP port, then the devices in the order given).
runtime::Task<std::vector<CheckLine>> run_checks(CheckContext context,
                                                 std::vector<std::string> addresses);

/// The FTP port line of run_checks, found now. Blocks: it binds the port to see whether it is
/// free, except when `for_system_unit` already rules the port out.
CheckLine check_ftp_port_now(const CheckContext& context);

/// The JSON text of the check answer, without the envelope (autostart::control_answer);
/// `ran_in` is "agent" or "command".
std::string checks_answer(const std::vector<CheckLine>& lines, std::string_view ran_in);

}  // namespace vantora::status
