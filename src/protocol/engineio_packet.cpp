#include "protocol/engineio_packet.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace vantora::protocol {

namespace engineio {

std::vector<std::string> split_payload(std::string_view payload) {
    std::vector<std::string> packets;
    std::size_t start = 0;
    for (;;) {
        const auto end = payload.find(k_record_separator, start);
        packets.emplace_back(payload.substr(start, end - start));
        if (end == std::string_view::npos) {
            return packets;
        }
        start = end + 1;
    }
}

std::string join_payload(const std::vector<std::string_view>& packets) {
    std::size_t size = packets.empty() ? 0 : packets.size() - 1;
    for (const auto packet : packets) {
        size += packet.size();
    }
    std::string payload;
    payload.reserve(size);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i > 0) {
            payload += k_record_separator;
        }
        payload += packets[i];
    }
    return payload;
}

namespace {

std::chrono::milliseconds ping_time(const nlohmann::json& value) {
    const auto longest = static_cast<std::uint64_t>(k_longest_ping_time.count());
    return std::chrono::milliseconds(std::min(value.get<std::uint64_t>(), longest));
}

}  // namespace

std::optional<OpenPacket> parse_open_packet(std::string_view json) {
    const auto open_packet = nlohmann::json::parse(json, nullptr, false);
    if (!open_packet.is_object() || !open_packet.contains("sid") ||
        !open_packet["sid"].is_string()) {
        return std::nullopt;
    }
    OpenPacket open;
    open.sid = open_packet["sid"].get<std::string>();
    if (const auto it = open_packet.find("pingInterval");
        it != open_packet.end() && it->is_number_unsigned()) {
        open.ping_interval = ping_time(*it);
    }
    if (const auto it = open_packet.find("pingTimeout");
        it != open_packet.end() && it->is_number_unsigned()) {
        open.ping_timeout = ping_time(*it);
    }
    if (const auto it = open_packet.find("maxPayload");
        it != open_packet.end() && it->is_number_unsigned()) {
        open.max_payload = it->get<std::size_t>();
    }
    if (const auto it = open_packet.find("upgrades"); it != open_packet.end() && it->is_array()) {
        for (const auto& u : *it) {
            open.websocket_offered = open.websocket_offered || u == "websocket";
        }
    }
    return open;
}

}  // namespace engineio

namespace socketio {

std::optional<Packet> parse_packet(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '4') {
        return std::nullopt;  // binary packets (5, 6) are not used by this client
    }
    Packet p;
    p.type = text[0] - '0';
    std::size_t i = 1;
    if (i < text.size() && text[i] == '/') {
        const auto comma = text.find(',', i);
        if (comma == std::string_view::npos) {
            p.nsp = std::string(text.substr(i));
            return p;
        }
        p.nsp = std::string(text.substr(i, comma - i));
        i = comma + 1;
    }
    const auto digits_begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    if (i > digits_begin) {
        std::uint64_t id = 0;
        const auto* first = text.data() + digits_begin;
        const auto [ptr, ec] = std::from_chars(first, text.data() + i, id);
        if (ec != std::errc{}) {
            return std::nullopt;
        }
        p.id = id;
    }
    p.data = std::string(text.substr(i));
    return p;
}

std::string event_packet(std::string_view event, std::string_view json_argument,
                         std::optional<std::uint64_t> ack_id) {
    const auto name = nlohmann::json(std::string(event)).dump();
    std::string out;
    out.reserve(name.size() + json_argument.size() + 24);
    out += "42";
    if (ack_id) {
        out += std::to_string(*ack_id);
    }
    out += '[';
    out += name;
    out += ',';
    out += json_argument;
    out += ']';
    return out;
}

}  // namespace socketio

}  // namespace vantora::protocol
