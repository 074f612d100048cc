#include "snmp/walker.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <unordered_set>

#include "log/log.hpp"
#include "runtime/timing.hpp"

namespace vantora::snmp {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using runtime::Task;

constexpr auto k_request_timeout = std::chrono::seconds(2);
constexpr std::string_view k_community = "public";
constexpr std::string_view k_walk_root = "1.3.6.1";
constexpr std::string_view k_walk_root_text = ".1.3.6.1";
constexpr std::size_t k_walk_cap = 5001;
constexpr std::string_view k_log_target = "VantoraHelper::snmp::walker";
constexpr std::size_t k_max_datagram = 65536;

std::string_view pdu_name(std::uint8_t pdu_type) {
    switch (pdu_type) {
        case pdu::k_get_request:
            return "GetRequest";
        case pdu::k_get_next_request:
            return "GetNextRequest";
        case pdu::k_response:
            return "Response";
        case pdu::k_set_request:
            return "SetRequest";
        case pdu::k_get_bulk_request:
            return "GetBulkRequest";
        case pdu::k_inform_request:
            return "InformRequest";
        case pdu::k_trap_v2:
            return "SNMPv2-Trap";
        case pdu::k_report:
            return "Report";
        default:
            return "?";
    }
}

// The client socket of one operation: a UDP socket bound to the unspecified address of the
// device's family and connected to the device. The version and the request-id counter belong
// to it, so one walk uses one local port and request ids 0, 1, 2, ...
//
// Runs on a strand. One timer enforces the 2-second limits by cancelling the socket (see
// arm_timer); its pending wait holds the object alive until close().
class ClientSocket : public std::enable_shared_from_this<ClientSocket> {
  public:
    static Result<std::shared_ptr<ClientSocket>, SnmpError> open(runtime::Executor executor,
                                                                 const asio::ip::address& device,
                                                                 unsigned short port,
                                                                 SnmpVersion version) {
        auto client = std::shared_ptr<ClientSocket>(new ClientSocket(std::move(executor), version));
        boost::system::error_code ec;
        auto& socket = client->m_socket;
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
        return client;
    }

    /// Ends the operation: the pending timer wait (which holds the object) is cancelled and
    /// the socket closed.
    void close() {
        boost::system::error_code ignored;
        m_timer.cancel();
        m_socket.close(ignored);
    }

    /// Sends one request with a single NULL binding for `oid` and waits for the matching
    /// response. Every failure, time-out and mismatch is a Network error, except an OID that
    /// cannot be encoded (Parse).
    Task<Result<Message, SnmpError>> exchange(std::uint8_t pdu_type, const Oid& oid) {
        Message request;
        request.version = m_version == SnmpVersion::V1 ? k_version_1 : k_version_2c;
        request.community = std::string(k_community);
        request.pdu_type = pdu_type;
        request.request_id = m_request_id;
        request.bindings.push_back(VarBind{oid, Null{}});
        auto datagram = encode_message(request);
        if (!datagram) {
            co_return SnmpError::parse(datagram.error().what());
        }

        boost::system::error_code ec;
        m_socket.send(asio::buffer(*datagram), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            arm_timer();
            auto [waited] = co_await m_socket.async_wait(udp::socket::wait_write,
                                                         asio::as_tuple(asio::use_awaitable));
            ec = disarm_timer(waited);
            if (!ec) {
                m_socket.send(asio::buffer(*datagram), 0, ec);
            }
        }
        if (ec == asio::error::timed_out) {
            co_return SnmpError::network("요청 전송 시간 초과");
        }
        if (ec) {
            co_return SnmpError::network(fmt::format("요청 전송 실패: {}", ec.message()));
        }

        arm_timer();
        auto [receive_error, received] = co_await m_socket.async_receive(
            asio::buffer(m_buffer), asio::as_tuple(asio::use_awaitable));
        ec = disarm_timer(receive_error);
        if (ec == asio::error::timed_out) {
            co_return SnmpError::network("응답 시간 초과 (2초)");
        }
        if (ec) {
            co_return SnmpError::network(fmt::format("응답 수신 실패: {}", ec.message()));
        }
        const std::int64_t sent_id = m_request_id++;

        auto response = decode_message(std::string_view(m_buffer.data(), received));
        if (!response) {
            co_return SnmpError::network(
                fmt::format("응답 해석 실패: {}", response.error().what()));
        }
        if (response->pdu_type != pdu::k_response) {
            co_return SnmpError::network(fmt::format("응답이 아닌 PDU: {} (0x{:02X})",
                                                     pdu_name(response->pdu_type),
                                                     response->pdu_type));
        }
        if (response->request_id != sent_id) {
            co_return SnmpError::network(fmt::format("요청 ID 불일치 (보낸 ID {}, 받은 ID {})",
                                                     sent_id, response->request_id));
        }
        if (response->community != k_community) {
            co_return SnmpError::network("커뮤니티 불일치");
        }
        co_return std::move(*response);
    }

  private:
    ClientSocket(runtime::Executor executor, SnmpVersion version)
        : m_socket(executor), m_timer(executor), m_version(version), m_buffer(k_max_datagram) {}

    // The time limit of the socket operation about to start: past it the socket is cancelled,
    // and disarm_timer turns the resulting error into timed_out. The timer is not re-armed per
    // request: it wakes at the deadline it was set for and moves itself on to the current one,
    // so a walk costs one timer wake-up per 2 seconds rather than two timer updates and a
    // cancelled handler per request.
    void arm_timer() {
        m_deadline = runtime::Clock::now() + k_request_timeout;
        m_timed_out = false;
        if (!m_timer_waiting) {
            wait_for_deadline();
        }
    }

    boost::system::error_code disarm_timer(boost::system::error_code ec) {
        m_deadline = runtime::Clock::time_point::max();
        return m_timed_out ? boost::system::error_code(asio::error::timed_out) : ec;
    }

    void wait_for_deadline() {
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

    udp::socket m_socket;
    asio::steady_timer m_timer;
    SnmpVersion m_version;
    std::int64_t m_request_id = 0;
    runtime::Clock::time_point m_deadline = runtime::Clock::time_point::max();
    bool m_timer_waiting = false;
    bool m_timed_out = false;
    std::vector<char> m_buffer;
};

// Closes the client socket when the operation's coroutine ends, however it ends.
struct CloseAtEnd {
    std::shared_ptr<ClientSocket> client;
    ~CloseAtEnd() { client->close(); }
};

Task<Result<std::string, SnmpError>> get_on_strand(asio::ip::address device,
                                                   std::string oid_text_in, SnmpVersion version,
                                                   unsigned short port) {
    auto oid = parse_oid(oid_text_in);
    if (!oid) {
        co_return oid.error();
    }
    auto client = ClientSocket::open(co_await asio::this_coro::executor, device, port, version);
    if (!client) {
        co_return client.error();
    }
    const CloseAtEnd closer{*client};
    auto response = co_await (*client)->exchange(pdu::k_get_request, *oid);
    if (!response) {
        co_return response.error();
    }
    if (response->bindings.empty()) {
        co_return SnmpError::no_response();
    }
    const auto& first = response->bindings.front();
    co_return value_text(oid_text(first.oid), first.value);
}

bool in_walk_subtree(std::string_view oid) {
    return oid == k_walk_root_text ||
           (oid.size() > k_walk_root_text.size() && oid.starts_with(k_walk_root_text) &&
            oid[k_walk_root_text.size()] == '.');
}

Task<Result<WalkResult, SnmpError>> walk_on_strand(asio::ip::address device, SnmpVersion version,
                                                   unsigned short port) {
    auto current = parse_oid(k_walk_root).value();
    auto client = ClientSocket::open(co_await asio::this_coro::executor, device, port, version);
    if (!client) {
        co_return client.error();
    }
    const CloseAtEnd closer{*client};
    WalkResult result{device.to_string(), {}};
    // Every OID recorded so far. A device that answers GetNext with an OID it has already given
    // (or the one asked for) would otherwise be asked the same thing again and again until the
    // cap; the walk stops there instead. OIDs that merely come out of order are kept.
    std::unordered_set<std::string> seen;
    std::string current_text(k_walk_root_text);
    while (true) {
        auto response = co_await (*client)->exchange(pdu::k_get_next_request, current);
        if (!response || response->error_status != 0 || response->bindings.empty()) {
            break;
        }
        bool ended = false;
        for (auto& binding : response->bindings) {
            std::string text = oid_text(binding.oid);
            if (is_exception(binding.value) || !in_walk_subtree(text) || text == current_text ||
                seen.contains(text)) {
                ended = true;
                break;
            }
            seen.insert(text);
            std::string value = value_text(text, binding.value);
            result.entries.push_back(WalkEntry{std::move(text), std::move(value)});
        }
        if (ended) {
            break;
        }
        current = std::move(response->bindings.back().oid);
        current_text = result.entries.back().oid;
        if (result.entries.size() >= k_walk_cap) {
            log::debug(k_log_target, "SNMP walk 5000개 초과 — 중단");
            break;
        }
    }
    co_return result;
}

// Runs one operation on a strand of its own (its socket and timers are then never touched by
// two threads at once) and turns anything that escapes it into a Network error.
template <class T>
Task<Result<T, SnmpError>> run_guarded(Task<Result<T, SnmpError>> operation) {
    try {
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        co_return co_await asio::co_spawn(strand, std::move(operation), asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return SnmpError::network(e.what());
    }
}

}  // namespace

Result<std::vector<std::uint64_t>, SnmpError> parse_oid(std::string_view text) {
    while (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return SnmpError::parse("빈 OID");
    }
    std::vector<std::uint64_t> oid;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        std::uint64_t value = 0;
        const auto* end = piece.data() + piece.size();
        auto [ptr, ec] = std::from_chars(piece.data(), end, value);
        if (piece.empty()) {
            return SnmpError::parse("빈 숫자");
        }
        if (ec == std::errc::result_out_of_range) {
            return SnmpError::parse(fmt::format("64비트를 넘는 숫자: {}", piece));
        }
        if (ec != std::errc{} || ptr != end) {
            return SnmpError::parse(fmt::format("숫자가 아님: {}", piece));
        }
        oid.push_back(value);
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return oid;
}

runtime::Task<Result<std::string, SnmpError>> snmp_get(boost::asio::ip::address device,
                                                       std::string oid, SnmpVersion version,
                                                       unsigned short port) {
    co_return co_await run_guarded(get_on_strand(device, std::move(oid), version, port));
}

runtime::Task<Result<WalkResult, SnmpError>> snmp_walk(boost::asio::ip::address device,
                                                       SnmpVersion version, unsigned short port) {
    co_return co_await run_guarded(walk_on_strand(device, version, port));
}

runtime::Task<Result<WalkResult, SnmpError>> walk_with_fallback(boost::asio::ip::address device,
                                                                unsigned short port) {
    auto v1 = co_await snmp_walk(device, SnmpVersion::V1, port);
    if (v1 && !v1->entries.empty()) {
        co_return v1;
    }
    co_return co_await snmp_walk(device, SnmpVersion::V2c, port);
}

}  // namespace vantora::snmp
