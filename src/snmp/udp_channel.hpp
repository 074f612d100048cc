#pragma once
// The client socket of one SNMP operation: a UDP socket bound to the unspecified address of the
// device's family and connected to the device, with the time limit of every send and receive.
// One walk uses one channel, so one local port.
//
// Runs on a strand. One timer enforces the limits by cancelling the socket (see arm); its pending
// wait holds the object alive until close().
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "snmp/snmp_error.hpp"

namespace vantora::snmp {

/// How long a request waits for its answer; there are no retries.
inline constexpr auto k_request_timeout = std::chrono::seconds(2);

class UdpChannel : public std::enable_shared_from_this<UdpChannel> {
  public:
    /// A Network error when the socket cannot be opened, bound or connected.
    static Result<std::shared_ptr<UdpChannel>, SnmpError> open(
        runtime::Executor executor, const boost::asio::ip::address& device, unsigned short port);

    /// Ends the operation: the pending timer wait (which holds the object) is cancelled and the
    /// socket closed.
    void close();

    /// Sends one datagram, waiting at most the request time-out when the socket is full.
    runtime::Task<Result<void, SnmpError>> send(std::string_view datagram);
    /// The next datagram that arrives before `deadline`; the view stays valid until the next
    /// receive. A time-out is "응답 시간 초과 (2초)".
    runtime::Task<Result<std::string_view, SnmpError>> receive(runtime::Clock::time_point deadline);

    /// Whether the last send or receive ended at its time limit.
    bool timed_out() const { return m_timed_out; }

  private:
    explicit UdpChannel(runtime::Executor executor);

    void arm(runtime::Clock::time_point deadline);
    boost::system::error_code disarm(boost::system::error_code ec);
    void wait_for_deadline();

    boost::asio::ip::udp::socket m_socket;
    boost::asio::steady_timer m_timer;
    runtime::Clock::time_point m_deadline = runtime::Clock::time_point::max();
    bool m_timer_waiting = false;
    bool m_timed_out = false;
    std::vector<char> m_buffer;
};

/// Closes the channel when the operation's coroutine ends, however it ends.
struct CloseAtEnd {
    std::shared_ptr<UdpChannel> channel;
    ~CloseAtEnd() { channel->close(); }
};

}  // namespace vantora::snmp
