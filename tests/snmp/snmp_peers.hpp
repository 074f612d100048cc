#pragma once
// Peers of the SNMP tests beside snmpd (snmpd.hpp): the net-snmp command-line tools, and a small
// fake agent for what no real agent does.
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "snmp/ber.hpp"
#include "support.hpp"

namespace vantora::test {

/// A fake agent on a loopback UDP port. Each decodable request goes to the handler, which
/// returns the datagrams to send back (none for silence). Undecodable datagrams are ignored.
class FakeAgent {
  public:
    using Handler = std::function<std::vector<std::string>(const snmp::Message& request)>;

    explicit FakeAgent(Handler handler, const std::string& address = "127.0.0.1");
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    /// False when the address cannot be bound (no IPv6 on this machine).
    bool ok() const { return m_fd >= 0; }
    unsigned short port() const { return m_port; }
    boost::asio::ip::address address() const { return m_address; }

    struct Received {
        snmp::Message message;
        unsigned short source_port;
    };
    std::vector<Received> requests() const;

  private:
    void serve();

    Handler m_handler;
    boost::asio::ip::address m_address;
    int m_fd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Received> m_requests;
    std::thread m_thread;
};

/// The encoded Response to `request` with these bindings (same version, community and id).
std::string response(const snmp::Message& request, std::vector<snmp::VarBind> bindings,
                     std::int64_t error_status = 0);

/// An agent over a sorted table: GetNext gives the next row, past the end endOfMibView (v2c)
/// or noSuchName (v1); Get gives the row or noSuchObject / noSuchName.
std::vector<std::string> serve_table(const std::vector<snmp::VarBind>& table,
                                     const snmp::Message& request);

}  // namespace vantora::test
