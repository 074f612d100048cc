#pragma once
// net-snmp's snmpd on loopback addresses as a test peer, and devices that take SNMP requests but
// never answer.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"

namespace vantora::test {

/// Environment for snmpd and the net-snmp tools: no MIB files, persistent files in `dir`, no
/// configuration outside the test's own.
std::map<std::string, std::string> net_snmp_env(const std::filesystem::path& dir);

struct SnmpdOptions {
    /// Loopback addresses it answers on, all on the same UDP port.
    std::vector<std::string> addresses{"127.0.0.1"};
    /// Without a `config`: a device with community "public", answering SNMPv1 requests too when
    /// `v1` (SNMPv2c always), with this sysDescr and only the subtree `view` shown, so that walks
    /// stay short.
    bool v1 = true;
    std::string sys_descr = "Test Printer";
    std::string view = ".1.3.6.1.2.1.1";
    /// UDP port; a free one (on every address) when 0.
    unsigned short port = 0;
    /// A configuration of the test's own instead of the device (the agentaddress line is added).
    std::string config{};
    /// Put before snmpd's own command line, e.g. nsenter into a network namespace of devices.
    std::vector<std::string> command_prefix{};
};

/// snmpd started with the object, stopped with it.
class Snmpd {
  public:
    /// Starts snmpd and waits until it is up, throws when it does not come up: the device until
    /// it answers a Get on every address, a configuration of the test's own (its communities and
    /// views are the test's) until snmpd logs its start.
    explicit Snmpd(SnmpdOptions options);
    ~Snmpd();
    Snmpd(const Snmpd&) = delete;
    Snmpd& operator=(const Snmpd&) = delete;

    unsigned short port() const { return m_port; }
    /// The first address.
    boost::asio::ip::address address() const;
    std::string endpoint() const;
    int pid() const { return m_process->pid(); }
    /// Stops snmpd and starts it again with the same configuration and persistent files, as a
    /// device that reboots: its engine boots count goes up by one.
    void restart();
    /// The folder of its configuration and log; its persistent files are in persist/.
    const std::filesystem::path& dir() const { return m_dir.path(); }

  private:
    void start();

    TempDir m_dir;
    bool m_own_config = false;
    std::vector<std::string> m_command_prefix;
    std::vector<std::string> m_addresses;
    unsigned short m_port = 0;
    std::unique_ptr<Process> m_process;
};

/// UDP sockets that take datagrams and never answer: devices that are on but silent.
class SilentDevices {
  public:
    SilentDevices(const std::vector<std::string>& addresses, unsigned short port);

  private:
    boost::asio::io_context m_io;
    std::vector<boost::asio::ip::udp::socket> m_sockets;
};

}  // namespace vantora::test
