/*
 * Provides the SNMP devices for the equipment tests: a real snmpd process and sockets that stay
 * silent. SnmpdPeer settles on a port, writes a configuration into its temporary directory, starts
 * the daemon and polls every address until it answers, so a constructed object is ready for use.
 * The port search is shared with tests that need the number beforehand.
 */
#include "snmpd_peer.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace vantora::test {

namespace ip = boost::asio::ip;

// Lets the kernel pick a port on the first address, then tries that number on the others, starting
// over up to 50 times. The sockets close on return, so the port is free for the caller to bind but
// not reserved. An empty list makes at(0) throw.
unsigned short free_udp_port(const std::vector<std::string>& addresses) {
    boost::asio::io_context io;
    for (int attempt = 0; attempt < 50; ++attempt) {
        ip::udp::socket first(io, ip::udp::endpoint(ip::make_address(addresses.at(0)), 0));
        const auto port = first.local_endpoint().port();
        bool all = true;
        for (std::size_t i = 1; i < addresses.size() && all; ++i) {
            ip::udp::socket other(io);
            other.open(ip::udp::v4());
            boost::system::error_code ec;
            // The error_code overload turns a taken port into another attempt instead of an
            // exception.
            other.bind(ip::udp::endpoint(ip::make_address(addresses[i]), port), ec);
            all = !ec;
        }
        if (all) {
            return port;
        }
    }
    throw std::runtime_error("no free UDP port");
}

SnmpdPeer::SnmpdPeer(SnmpdOptions options) {
    // A given port is used as it is, which lets several agents share one number on different
    // addresses.
    m_port = options.port != 0 ? options.port : free_udp_port(options.addresses);
    std::string agent_addresses;
    for (const auto& address : options.addresses) {
        agent_addresses +=
            fmt::format("{}udp:{}:{}", agent_addresses.empty() ? "" : ",", address, m_port);
    }
    const auto conf = m_dir.path() / "snmpd.conf";
    // Access hangs on the group lines: leaving out the v1 one makes the agent ignore SNMPv1
    // requests while SNMPv2c still works.
    write_file(conf, fmt::format("agentaddress {}\n"
                                 "com2sec sec default public\n"
                                 "{}"
                                 "group grp v2c sec\n"
                                 "view shown included {}\n"
                                 "access grp \"\" any noauth exact shown none none\n"
                                 "sysDescr {}\n"
                                 "sysName test-device\n"
                                 "sysLocation 3층 복사실\n"
                                 "sysContact admin@example.com\n",
                                 agent_addresses, options.v1 ? "group grp v1 sec\n" : "",
                                 options.view, options.sys_descr));
    // -f keeps snmpd in the foreground, so the Process object holds the daemon itself, and -C with
    // -c makes it read this configuration alone. Persistent state goes to the temporary directory
    // too.
    m_process = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.string(), "-I",
                                 "-smux", "-p", (m_dir.path() / "pid").string()},
        std::map<std::string, std::string>{{"MIBS", ""},
                                           {"SNMP_PERSISTENT_DIR", m_dir.path().string()}},
        m_dir.path() / "snmpd.log");
    for (const auto& address : options.addresses) {
        // One short try without retries, since the loop below does the repeating. It uses SNMPv2c,
        // which is granted whatever options.v1 says.
        const auto probe = fmt::format(
            "MIBS= snmpget -v2c -c public -t 0.2 -r 0 {}:{} .1.3.6.1.2.1.1.1.0 >/dev/null 2>&1",
            address, m_port);
        if (!eventually([&] { return std::system(probe.c_str()) == 0; },
                        std::chrono::seconds(10))) {
            // Throwing here destroys the members, so the log is copied into the message first.
            throw std::runtime_error("snmpd did not come up on " + address + ": " +
                                     read_file(m_dir.path() / "snmpd.log"));
        }
    }
}

// Members go in reverse order: m_process before m_dir, which holds the files the daemon uses.
SnmpdPeer::~SnmpdPeer() = default;

// Binding is enough: datagrams queue in the kernel unread, and the sender gets neither an answer
// nor a refusal. The constructor throws if a port is taken.
SilentDevices::SilentDevices(const std::vector<std::string>& addresses, unsigned short port) {
    for (const auto& address : addresses) {
        m_sockets.emplace_back(m_io, ip::udp::endpoint(ip::make_address(address), port));
    }
}

}  // namespace vantora::test
