/*
 * Runs SNMP gets and walks with a community string over a UDP channel opened for the one
 * operation. A public call passes its arguments to community_get or community_walk, which hands
 * the matching *_on_strand coroutine to run_guarded. That coroutine opens the channel and builds a
 * CommunityClient, whose exchange does one request and answer at a time. A get takes the first
 * binding of its single answer; a walk lets walk_device call exchange repeatedly until a stopping
 * rule applies.
 */
#include "snmp/walker.hpp"

#include <fmt/format.h>

#include <charconv>
#include <memory>

#include "snmp/udp_channel.hpp"
#include "snmp/walk_loop.hpp"

namespace vantora::snmp {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using runtime::Task;

using detail::first_value;
using detail::run_guarded;
using detail::walk_device;
using detail::WalkOutcome;

constexpr std::string_view k_community = "public";

// Used for error text alone. An unknown type gives "?", and the message that carries it also
// prints the raw byte in hex, so the value is not lost.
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

// A community's requests on one channel: request ids 0, 1, 2, ... under one version.
class CommunityClient {
  public:
    CommunityClient(std::shared_ptr<UdpChannel> channel, SnmpVersion version, std::string community)
        : m_channel(std::move(channel)), m_version(version), m_community(std::move(community)) {}

    /// Sends one request with a single NULL binding for `oid` and waits for the matching
    /// response. Every failure, time-out and mismatch is a Network error, except an OID that
    /// cannot be encoded (Parse).
    Task<Result<Message, SnmpError>> exchange(std::uint8_t pdu_type, const Oid& oid) {
        Message request;
        request.version = m_version == SnmpVersion::V1 ? k_version_1 : k_version_2c;
        request.community = m_community;
        request.pdu_type = pdu_type;
        request.request_id = m_request_id;
        request.bindings.push_back(VarBind{oid, Null{}});
        auto datagram = encode_message(request);
        // An OID that cannot be encoded ends here, before anything is sent, and the request id
        // stays as it was.
        if (!datagram) {
            co_return SnmpError::parse(datagram.error().what());
        }
        if (auto sent = co_await m_channel->send(*datagram); !sent) {
            co_return sent.error();
        }
        auto received = co_await m_channel->receive(runtime::Clock::now() + k_request_timeout);
        if (!received) {
            co_return received.error();
        }
        // The id moves on once a datagram has arrived, whatever it holds; a failed send or receive
        // leaves it unchanged. The old value is kept for the comparison below, so the first
        // exchange sends 0 and expects 0 while the member already holds 1.
        const std::int64_t sent_id = m_request_id++;

        auto response = decode_message(*received);
        if (!response) {
            co_return SnmpError::network(
                fmt::format("응답 해석 실패: {}", response.error().what()));
        }
        if (response->pdu_type != pdu::k_response) {
            co_return SnmpError::network(fmt::format("응답이 아닌 PDU: {} (0x{:02X})",
                                                     pdu_name(response->pdu_type),
                                                     response->pdu_type));
        }
        // One datagram is read per request, so an answer to some other request is not skipped: it
        // fails this exchange, and in a walk that ends the loop.
        if (response->request_id != sent_id) {
            co_return SnmpError::network(fmt::format("요청 ID 불일치 (보낸 ID {}, 받은 ID {})",
                                                     sent_id, response->request_id));
        }
        if (response->community != m_community) {
            co_return SnmpError::network("커뮤니티 불일치");
        }
        co_return std::move(*response);
    }

  private:
    std::shared_ptr<UdpChannel> m_channel;
    SnmpVersion m_version;
    std::string m_community;
    // Starts at 0 for each client, and so for each get or walk, since both build their own.
    std::int64_t m_request_id = 0;
};

Task<Result<std::string, SnmpError>> get_on_strand(asio::ip::address device,
                                                   std::string oid_text_in, SnmpVersion version,
                                                   std::string community, unsigned short port) {
    auto oid = parse_oid(oid_text_in);
    if (!oid) {
        co_return oid.error();
    }
    // Inside run_guarded this executor is the operation's strand, so the channel is bound to it
    // rather than to the caller's executor.
    auto channel = UdpChannel::open(co_await asio::this_coro::executor, device, port);
    if (!channel) {
        co_return channel.error();
    }
    // Lives until the coroutine ends, whichever return is taken, so it must stay declared before
    // the exchange is awaited.
    const CloseAtEnd closer{*channel};
    CommunityClient client(*channel, version, std::move(community));
    auto response = co_await client.exchange(pdu::k_get_request, *oid);
    if (!response) {
        co_return response.error();
    }
    co_return first_value(response->bindings);
}

// Fails only if the channel cannot be opened. Later exchange failures are recorded by walk_device
// in stopped_by, next to the entries gathered so far.
Task<Result<WalkOutcome, SnmpError>> walk_on_strand(asio::ip::address device, SnmpVersion version,
                                                    std::string community, unsigned short port) {
    auto channel = UdpChannel::open(co_await asio::this_coro::executor, device, port);
    if (!channel) {
        co_return channel.error();
    }
    const CloseAtEnd closer{*channel};
    CommunityClient client(*channel, version, std::move(community));
    // The lambda holds client by reference. That is sound because the walk is awaited in this same
    // coroutine, whose frame keeps client alive until the walk is done; handing the task elsewhere
    // would break it.
    auto walking = walk_device(device.to_string(), [&](std::uint8_t type, const Oid& oid) {
        return client.exchange(type, oid);
    });
    co_return co_await std::move(walking);
}

}  // namespace

// Splits at the dots, one number per pass: ".1.3.6.1" loses its leading dot and gives {1, 3, 6,
// 1}. Only leading dots are forgiven. "1..3" and "1." both leave an empty piece and are refused.
// No limit on the count or size of the arcs is checked beyond 64 bits; encoding may still refuse
// the OID later.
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
        // Tested before the general check, because from_chars reports an empty piece as invalid
        // too and the text would then be the less exact one.
        if (piece.empty()) {
            return SnmpError::parse("빈 숫자");
        }
        if (ec == std::errc::result_out_of_range) {
            return SnmpError::parse(fmt::format("64비트를 넘는 숫자: {}", piece));
        }
        // Comparing ptr with end catches trailing characters: "3a" parses as 3 but stops at "a". A
        // sign or a space fails in from_chars itself.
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
    co_return co_await detail::community_get(device, std::move(oid), version,
                                             std::string(k_community), port);
}

runtime::Task<Result<std::string, SnmpError>> detail::community_get(boost::asio::ip::address device,
                                                                    std::string oid,
                                                                    SnmpVersion version,
                                                                    std::string community,
                                                                    unsigned short port) {
    auto getting = get_on_strand(device, std::move(oid), version, std::move(community), port);
    co_return co_await run_guarded(std::move(getting));
}

runtime::Task<Result<WalkResult, SnmpError>> snmp_walk(boost::asio::ip::address device,
                                                       SnmpVersion version, unsigned short port) {
    auto walking = detail::community_walk(device, version, std::string(k_community), port);
    auto walked = co_await std::move(walking);
    if (!walked) {
        co_return walked.error();
    }
    // The reason the walk stopped is dropped here; callers that need stopped_by use
    // community_walk.
    co_return std::move(walked->result);
}

runtime::Task<Result<detail::WalkOutcome, SnmpError>> detail::community_walk(
    boost::asio::ip::address device, SnmpVersion version, std::string community,
    unsigned short port) {
    auto walking = walk_on_strand(device, version, std::move(community), port);
    co_return co_await run_guarded(std::move(walking));
}

// An SNMPv1 error and an empty SNMPv1 walk are treated alike, and that error is not returned. A
// device that answers neither version costs one request time-out for each.
runtime::Task<Result<WalkResult, SnmpError>> walk_with_fallback(boost::asio::ip::address device,
                                                                unsigned short port) {
    auto v1 = co_await snmp_walk(device, SnmpVersion::V1, port);
    if (v1 && !v1->entries.empty()) {
        co_return v1;
    }
    co_return co_await snmp_walk(device, SnmpVersion::V2c, port);
}

}  // namespace vantora::snmp
