#pragma once
// A real snmpd on loopback addresses for equipment tests. One process answers on every address
// given (same UDP port), with community "public" and a small view (the system group) so walks
// stay short.
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"

namespace vantora::test {

struct SnmpdOptions {
    std::vector<std::string> addresses;  // loopback IPv4 addresses, e.g. "127.0.0.20"
    bool v1 = true;                      // answer SNMPv1 requests (SNMPv2c is always answered)
    std::string sys_descr = "Test Printer";
    /// The subtree the agent shows.
    std::string view = ".1.3.6.1.2.1.1";
    /// UDP port; a free one when 0.
    unsigned short port = 0;
};

class SnmpdPeer {
  public:
    /// Starts snmpd and waits until it answers on every address; throws when it does not.
    explicit SnmpdPeer(SnmpdOptions options);
    ~SnmpdPeer();
    SnmpdPeer(const SnmpdPeer&) = delete;
    SnmpdPeer& operator=(const SnmpdPeer&) = delete;

    unsigned short port() const { return m_port; }
    int pid() const { return m_process->pid(); }

  private:
    TempDir m_dir;
    unsigned short m_port = 0;
    std::unique_ptr<Process> m_process;
};

/// A UDP port free on every one of these addresses right now.
unsigned short free_udp_port(const std::vector<std::string>& addresses);

/// UDP sockets that take datagrams and never answer: devices that are on but silent.
class SilentDevices {
  public:
    SilentDevices(const std::vector<std::string>& addresses, unsigned short port);

  private:
    boost::asio::io_context m_io;
    std::vector<boost::asio::ip::udp::socket> m_sockets;
};

}  // namespace vantora::test
