// libFuzzer target for what a server sends over the socket link's polling transport: a payload,
// split into packets, each decoded as the client decodes it (the open packet, the Socket.IO
// packet inside a message). Nothing may crash, joining the split packets gives the payload back,
// and the open packet's timings must give the client a heartbeat deadline that lies ahead.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/engineio_packet.hpp"

namespace {

using namespace vantora::protocol;

void check_open_packet(std::string_view json) {
    const auto open = engineio::parse_open_packet(json);
    if (!open) {
        return;
    }
    // The client's defaults, and what it does with the values: the heartbeat is armed at
    // now + pingInterval + pingTimeout.
    const auto interval = open->ping_interval.value_or(std::chrono::milliseconds(25000));
    const auto timeout = open->ping_timeout.value_or(std::chrono::milliseconds(20000));
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + interval + timeout;
    if (deadline < now) {
        __builtin_trap();
    }
}

void check_socketio_packet(std::string_view text) {
    const auto packet = socketio::parse_packet(text);
    if (!packet) {
        return;
    }
    if (packet->type < 0 || packet->type > 4 || packet->nsp.empty() || packet->nsp[0] != '/' ||
        !text.ends_with(packet->data)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto packets = engineio::split_payload(payload);
    const std::vector<std::string_view> views(packets.begin(), packets.end());
    if (engineio::join_payload(views) != payload) {
        __builtin_trap();
    }
    for (const auto& packet : packets) {
        const std::string_view text(packet);
        if (text.starts_with('0')) {
            check_open_packet(text.substr(1));
        } else if (text.starts_with('4')) {
            check_socketio_packet(text.substr(1));
        }
    }
    return 0;
}
