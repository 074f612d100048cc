/*
 * Checks the text framing of the two protocol layers: Engine.IO payloads that carry several
 * packets, and the Socket.IO packets inside them. Splitting and joining must be inverses, parsing
 * must refuse malformed text, and event packets are built with both layers' type digits. The ping
 * times of the open packet are tested for the range the heartbeat arithmetic can bear.
 */
#include "protocol/engineio_packet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantora::protocol {
namespace {

using namespace std::chrono_literals;

TEST(EngineIoPayload, JoinsWhatItSplits) {
    // The literals are broken after \x1e because a hex escape takes in all hex digits that follow,
    // so "\x1e3" would be one character. "\x1e\x1e" has to split into three empty packets;
    // dropping empty ones would lose separators on joining.
    const std::vector<std::string> payloads = {"", "4x",
                                               "2\x1e"
                                               "3",
                                               "\x1e\x1e",
                                               "40\x1e"
                                               "42[\"a\"]\x1e"};
    for (const auto& payload : payloads) {
        const auto packets = engineio::split_payload(payload);
        const std::vector<std::string_view> views(packets.begin(), packets.end());
        EXPECT_EQ(engineio::join_payload(views), payload);
    }
    EXPECT_EQ(engineio::split_payload("2\x1e"
                                      "3")
                  .size(),
              2u);
    EXPECT_EQ(engineio::join_payload({}), "");
}

TEST(SocketIoPacket, ParsesTheDefaultNamespaceForms) {
    struct Case {
        std::string text;
        int type;
        std::string nsp;
        std::optional<std::uint64_t> id;
        std::string data;
    };
    // The text starts at the Socket.IO type digit. "312[...]" is type 3 with id 12, and in
    // "3/admin,7[]" the comma ends the namespace before id 7.
    const Case cases[] = {
        {"0{\"sid\":\"abc\"}", 0, "/", std::nullopt, "{\"sid\":\"abc\"}"},
        {"1", 1, "/", std::nullopt, ""},
        {"2[\"hello\",1]", 2, "/", std::nullopt, "[\"hello\",1]"},
        {"312[\"ok\"]", 3, "/", 12, "[\"ok\"]"},
        {"4{\"message\":\"no\"}", 4, "/", std::nullopt, "{\"message\":\"no\"}"},
        {"3/admin,7[]", 3, "/admin", 7, "[]"},
    };
    for (const auto& c : cases) {
        const auto p = socketio::parse_packet(c.text);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->type, c.type) << c.text;
        EXPECT_EQ(p->nsp, c.nsp) << c.text;
        EXPECT_EQ(p->id, c.id) << c.text;
        EXPECT_EQ(p->data, c.data) << c.text;
    }
    // The last one has an id too large for 64 bits, which must be refused and not wrapped round.
    for (const char* bad : {"", "x", "5-[]", "9", "399999999999999999999999[]"}) {
        EXPECT_FALSE(socketio::parse_packet(bad)) << bad;
    }
    // "4" is the Engine.IO message type and "2" the Socket.IO event type; an id follows them
    // directly, so id 5 gives "425".
    EXPECT_EQ(socketio::event_packet("a\"b", "{\"x\":1}", std::nullopt),
              "42[\"a\\\"b\",{\"x\":1}]");
    EXPECT_EQ(socketio::event_packet("ev", "[]", 5), "425[\"ev\",[]]");
}

// The client arms its heartbeat at now + pingInterval + pingTimeout: a server's times beyond the
// steady clock's reach overflowed that sum (undefined behaviour, in practice a deadline in the
// past that ended the connection at once). They are capped, so the deadline always lies ahead.
TEST(EngineIoOpenPacket, PingTimesAreCappedSoTheHeartbeatDeadlineLiesAhead) {
    using engineio::k_longest_ping_time;
    struct Case {
        const char* json;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds timeout;
    };
    // The second interval, 10^14 ms, is 10^20 ns, more than a signed 64-bit count holds. The third
    // is 2^64 - 1, which would turn negative if converted to a signed count before the cap.
    const Case cases[] = {
        {R"({"sid":"a","pingInterval":25000,"pingTimeout":20000})", 25000ms, 20000ms},
        {R"({"sid":"a","pingInterval":100000000000000,"pingTimeout":20000})", k_longest_ping_time,
         20000ms},
        {R"({"sid":"a","pingInterval":18446744073709551615,"pingTimeout":18446744073709551615})",
         k_longest_ping_time, k_longest_ping_time},
    };
    for (const auto& c : cases) {
        const auto open = engineio::parse_open_packet(c.json);
        ASSERT_TRUE(open) << c.json;
        EXPECT_EQ(open->ping_interval, c.interval) << c.json;
        EXPECT_EQ(open->ping_timeout, c.timeout) << c.json;
        const auto now = std::chrono::steady_clock::now();
        EXPECT_GT(now + *open->ping_interval + *open->ping_timeout, now) << c.json;
    }
}

}  // namespace
}  // namespace vantora::protocol
