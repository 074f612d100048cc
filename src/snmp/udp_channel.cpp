#include "snmp/udp_channel.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>

namespace vantora::snmp {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::size_t k_max_datagram = 65536;

}  // namespace

UdpChannel::UdpChannel(runtime::Executor executor)
    : m_socket(executor), m_timer(executor), m_buffer(k_max_datagram) {}

Result<std::shared_ptr<UdpChannel>, SnmpError> UdpChannel::open(runtime::Executor executor,
                                                                const asio::ip::address& device,
                                                                unsigned short port) {
    auto channel = std::shared_ptr<UdpChannel>(new UdpChannel(std::move(executor)));
    boost::system::error_code ec;
    auto& socket = channel->m_socket;
    if (socket.open(device.is_v4() ? udp::v4() : udp::v6(), ec); ec) {
        return SnmpError::network(ec.message());
    }
    const auto any = device.is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                    : asio::ip::address(asio::ip::address_v6::any());
    if (socket.bind(udp::endpoint(any, 0), ec); ec) {
        return SnmpError::network(ec.message());
    }
    if (socket.connect(udp::endpoint(device, port), ec); ec) {
        return SnmpError::network(ec.message());
    }
    // sends are tried at once and only wait (with the time limit) when the socket is full
    if (socket.non_blocking(true, ec); ec) {
        return SnmpError::network(ec.message());
    }
    return channel;
}

void UdpChannel::close() {
    boost::system::error_code ignored;
    m_timer.cancel();
    m_socket.close(ignored);
}

runtime::Task<Result<void, SnmpError>> UdpChannel::send(std::string_view datagram) {
    boost::system::error_code ec;
    m_socket.send(asio::buffer(datagram), 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        arm(runtime::Clock::now() + k_request_timeout);
        auto [waited] = co_await m_socket.async_wait(udp::socket::wait_write,
                                                     asio::as_tuple(asio::use_awaitable));
        ec = disarm(waited);
        if (!ec) {
            m_socket.send(asio::buffer(datagram), 0, ec);
        }
    }
    if (ec == asio::error::timed_out) {
        co_return SnmpError::network("요청 전송 시간 초과");
    }
    if (ec) {
        co_return SnmpError::network(fmt::format("요청 전송 실패: {}", ec.message()));
    }
    co_return Result<void, SnmpError>{};
}

runtime::Task<Result<std::string_view, SnmpError>> UdpChannel::receive(
    runtime::Clock::time_point deadline) {
    arm(deadline);
    auto [receive_error, received] = co_await m_socket.async_receive(
        asio::buffer(m_buffer), asio::as_tuple(asio::use_awaitable));
    const auto ec = disarm(receive_error);
    if (ec == asio::error::timed_out) {
        co_return SnmpError::network("응답 시간 초과 (2초)");
    }
    if (ec) {
        co_return SnmpError::network(fmt::format("응답 수신 실패: {}", ec.message()));
    }
    co_return std::string_view(m_buffer.data(), received);
}

// The time limit of the socket operation about to start: past it the socket is cancelled, and
// disarm turns the resulting error into timed_out. The timer is not re-armed per request: it
// wakes at the deadline it was set for and moves itself on to the current one, so a walk costs
// one timer wake-up per 2 seconds rather than two timer updates and a cancelled handler per
// request.
void UdpChannel::arm(runtime::Clock::time_point deadline) {
    m_deadline = deadline;
    m_timed_out = false;
    if (runtime::Clock::now() >= deadline) {
        m_timed_out = true;
        boost::system::error_code ignored;
        m_socket.cancel(ignored);
        return;
    }
    if (!m_timer_waiting) {
        wait_for_deadline();
    }
}

boost::system::error_code UdpChannel::disarm(boost::system::error_code ec) {
    m_deadline = runtime::Clock::time_point::max();
    return m_timed_out ? boost::system::error_code(asio::error::timed_out) : ec;
}

void UdpChannel::wait_for_deadline() {
    m_timer_waiting = true;
    m_timer.expires_at(m_deadline);
    m_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        self->m_timer_waiting = false;
        if (ec || self->m_deadline == runtime::Clock::time_point::max()) {
            return;  // closed, or no operation waiting
        }
        if (runtime::Clock::now() >= self->m_deadline) {
            self->m_timed_out = true;
            boost::system::error_code ignored;
            self->m_socket.cancel(ignored);
        } else {
            self->wait_for_deadline();
        }
    });
}

}  // namespace vantora::snmp
