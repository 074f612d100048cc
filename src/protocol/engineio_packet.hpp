#pragma once
// The packets the Socket.IO client reads and writes, without any connection: the framing of a
// long-polling payload, the Engine.IO open packet, and the Socket.IO packet inside an Engine.IO
// message. Apart from the client so that they can be fed any bytes on their own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::protocol {

namespace engineio {

/// What joins the packets of one long-polling payload, both ways.
inline constexpr char k_record_separator = '\x1e';

/// The packets of one long-polling payload.
/// Always at least one packet (possibly empty).
std::vector<std::string> split_payload(std::string_view payload);

/// One long-polling payload of `packets`: the inverse of split_payload.
std::string join_payload(const std::vector<std::string_view>& packets);

/// The longest pingInterval or pingTimeout taken as given; a longer one counts as this. The client
/// adds both to the steady clock, which larger values would overflow, and this is the longest
/// delay the server's own (Node.js) timers keep.
inline constexpr std::chrono::milliseconds k_longest_ping_time{2147483647};

/// The session values of an open packet; the optional ones are unset when the server left them
/// out or gave them in another type.
struct OpenPacket {
    std::string sid;
    std::optional<std::chrono::milliseconds> ping_interval;
    std::optional<std::chrono::milliseconds> ping_timeout;
    std::optional<std::size_t> max_payload;
    bool websocket_offered = false;
};

/// The JSON text after an open packet's "0"; nullopt when it is no object with a string "sid".
std::optional<OpenPacket> parse_open_packet(std::string_view json);

}  // namespace engineio

namespace socketio {

/// One decoded Socket.IO packet of the default namespace (the text after the Engine.IO "4").
struct Packet {
    int type = -1;  // 0 CONNECT, 1 DISCONNECT, 2 EVENT, 3 ACK, 4 CONNECT_ERROR
    std::string nsp = "/";
    std::optional<std::uint64_t> id;
    std::string data;  // the JSON payload text, possibly empty
};

/// Parses a Socket.IO packet text; nullopt when it is malformed or binary.
std::optional<Packet> parse_packet(std::string_view text);

/// The Engine.IO message text of an event: 42[<event>,<argument>] or 42<id>[...], with
/// `json_argument` written as it is.
std::string event_packet(std::string_view event, std::string_view json_argument,
                         std::optional<std::uint64_t> ack_id);

}  // namespace socketio

}  // namespace vantora::protocol
