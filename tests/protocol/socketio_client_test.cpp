// The Socket.IO client against the real npm socket.io server.
#include "protocol/socketio_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "https_peer.hpp"
#include "runtime/timing.hpp"
#include "socketio_peer.hpp"

namespace vantora::protocol {
namespace {

using namespace std::chrono_literals;
using test::SocketIoPeer;

// Drives the Socket.IO client directly against a server process whose behaviour is set through
// environment values, and compares what the client reports with what the server recorded. A test
// makes an Observed, passes its options to open or connect, emits through the client and then
// checks results, acknowledgements and recorded events. Callbacks arrive on runtime threads, so
// errors are kept under a mutex and closes in an atomic counter. They hold a pointer to the
// Observed, which must therefore live as long as they can be called. Since arrival lags behind a
// finished emit, tests poll the server's record before counting.
struct Observed {
    std::mutex mutex;
    std::vector<std::string> errors;
    std::atomic<int> closes{0};

    SocketIoOptions options() {
        SocketIoOptions o;
        o.connect_timeout = 5s;
        o.on_error = [this](const std::string& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e);
        };
        o.on_close = [this] { ++closes; };
        return o;
    }
    // Returns a copy made under the lock, so the caller can inspect it while further errors are
    // being added.
    std::vector<std::string> error_list() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

// Connects and waits for the outcome. A failure is thrown because gtest's ASSERT macros work only
// in functions that return void; the exception fails the calling test. Tests that expect a failed
// connection call connect themselves.
std::shared_ptr<SocketIoClient> open(runtime::Runtime& rt, const std::string& url,
                                     SocketIoOptions options) {
    auto result = test::run(rt, SocketIoClient::connect(url, std::move(options)));
    if (!result) {
        throw std::runtime_error("connect failed: " + result.error().message());
    }
    return *result;
}

TEST(SocketIoClient, EmitsWithAndWithoutAckAndMatchesAcks) {
    SocketIoPeer peer;
    runtime::Runtime rt(2);
    Observed seen;
    auto client = open(rt, peer.url(), seen.options());
    EXPECT_TRUE(client->is_open());
    EXPECT_FALSE(client->sid().empty());
    EXPECT_EQ(client->ping_interval(), 25000ms);  // the server's defaults, from the open packet
    EXPECT_EQ(client->ping_timeout(), 20000ms);

    std::promise<SocketIoResult<std::string>> ack;
    auto sent = test::run(rt, [&]() -> runtime::Task<bool> {
        // The argument is ready-made JSON text. Korean letters and escaped quotes show that it
        // reaches the server without being re-encoded or escaped twice.
        auto plain = co_await client->emit("plain", "{\"n\":\"한글 \\\"q\\\"\"}");
        // Made in its own statement, then awaited (docs/CONTRIBUTING.md, "Coroutines").
        AckHandler on_ack = [&](SocketIoResult<std::string> r) { ack.set_value(std::move(r)); };
        auto emit = client->emit_with_ack("acked", "[1,2]", 2s, std::move(on_ack));
        auto acked = co_await std::move(emit);
        co_return plain.has_value() && acked.has_value();
    }());
    ASSERT_TRUE(sent);
    // A finished emit only means that the packet went out. The acknowledgement comes later through
    // the handler, so it is awaited separately.
    auto future = ack.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto reply = future.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "[\"ok\"]");

    ASSERT_TRUE(test::eventually([&] { return peer.events("acked").size() == 1; }));
    // No separate wait is needed: this event was emitted before the acknowledged one on the same
    // connection, and that one has already arrived.
    const auto plain = peer.events("plain");
    ASSERT_EQ(plain.size(), 1U);
    EXPECT_EQ(plain[0]["args"], nlohmann::json::parse(R"([{"n":"한글 \"q\""}])"));
    EXPECT_FALSE(plain[0]["ack"].get<bool>());
    const auto acked = peer.events("acked");
    // The outer array is the argument list and the inner one the single argument, so an array
    // passed to emit is not spread into several arguments.
    EXPECT_EQ(acked[0]["args"], nlohmann::json::parse("[[1,2]]"));
    EXPECT_TRUE(acked[0]["ack"].get<bool>());
    EXPECT_TRUE(seen.error_list().empty());
    client->close();
    ASSERT_TRUE(test::eventually([&] { return peer.of_type("disconnect").size() == 1; }));
    EXPECT_EQ(seen.closes.load(), 0);  // close() by the owner is not a drop
}

TEST(SocketIoClient, SerialisesConcurrentEmitsFromManyTasks) {
    SocketIoPeer peer;
    runtime::Runtime rt(2);
    Observed seen;
    auto client = open(rt, peer.url(), seen.options());
    constexpr int k_tasks = 8;
    constexpr int k_each = 40;
    std::atomic<int> acks{0};
    std::atomic<int> failures{0};
    std::vector<std::future<void>> done;
    for (int t = 0; t < k_tasks; ++t) {
        // Each task runs on its own strand, so tasks can call emit at the same moment from
        // different threads, while the emits within one task follow each other. The task number is
        // captured by value because the loop variable changes.
        done.push_back(boost::asio::co_spawn(
            vantora::runtime::own_strand(rt.executor()),
            [&, t]() -> runtime::Task<void> {
                for (int i = 0; i < k_each; ++i) {
                    // a payload large enough to need several socket writes when frames interleave
                    const auto argument =
                        nlohmann::json{{"t", t}, {"i", i}, {"pad", std::string(8000, 'x')}}.dump();
                    // This handler may run after its emit has returned, and it writes to counters
                    // on the test's stack. The wait for all 320 acknowledgements, 8 tasks times
                    // 40, comes before those counters go away.
                    AckHandler on_ack = [&](SocketIoResult<std::string> a) {
                        if (a) {
                            ++acks;
                        }
                    };
                    auto emit = client->emit_with_ack("burst", argument, 5s, std::move(on_ack));
                    auto r = co_await std::move(emit);
                    if (!r) {
                        ++failures;
                    }
                }
            },
            boost::asio::use_future));
    }
    for (auto& f : done) {
        ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(test::eventually([&] { return acks.load() == k_tasks * k_each; }, 15s));
    const auto events = peer.events("burst");
    ASSERT_EQ(events.size(), static_cast<std::size_t>(k_tasks * k_each));
    // Holds, for each task, the index its next packet must carry. Packets of different tasks may
    // mix freely, but a task's own must come as 0, 1, 2 up to 39; a lost, doubled or swapped one
    // breaks the comparison.
    std::vector<int> next(k_tasks, 0);
    for (const auto& e : events) {  // every packet intact, each task's packets in its own order
        const auto& arg = e["args"][0];
        const int t = arg["t"];
        EXPECT_EQ(arg["i"].get<int>(), next[t]++);
        EXPECT_EQ(arg["pad"].get<std::string>().size(), 8000U);
    }
    EXPECT_TRUE(client->is_open());
    // the burst began on polling and went on over the WebSocket after the upgrade
    EXPECT_EQ(client->transport(), "websocket");
    EXPECT_EQ(peer.of_type("upgrade").size(), 1U);
}

TEST(SocketIoClient, NegotiatesTheTransportsTheServerOffers) {
    // One server set-up and its expected outcome: the transports offered, the connections cut
    // during the upgrade, the transport in use at the end and the number of upgrades the server
    // records.
    struct Case {
        const char* transports;
        const char* upgrade_drop;
        std::string_view ends_on;
        std::size_t upgrades;
    };
    const Case cases[] = {
        {"polling,websocket", "", "websocket", 1},
        {"polling", "", "polling", 0},
        {"websocket", "", "websocket", 0},  // polling refused: asked again over WebSocket
        {"polling,websocket", "websocket", "polling", 0},  // a failed probe keeps polling
    };
    runtime::Runtime rt(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transports) + " drop " + c.upgrade_drop);
        // A ping interval of 200 ms makes heartbeats fall between the emits, so they are exercised
        // on the transport before and after the switch.
        SocketIoPeer peer(test::PeerEnv{{"TRANSPORTS", c.transports},
                                        {"UPGRADE_DROP", c.upgrade_drop},
                                        {"PING_INTERVAL", "200"}});
        Observed seen;
        auto client = open(rt, peer.url(), seen.options());
        std::atomic<int> acks{0};
        for (int i = 0; i < 30; ++i) {
            AckHandler on_ack = [&](SocketIoResult<std::string> a) { acks += a ? 1 : 0; };
            const auto argument = std::to_string(i);
            const auto sent =
                test::run(rt, client->emit_with_ack("n", argument, 5s, std::move(on_ack)));
            // The error is read only if the assertion fails, since gtest evaluates the streamed
            // message in that case alone.
            ASSERT_TRUE(sent) << i << ": " << sent.error().message();
            // Pausing after the eleventh emit lets the upgrade finish in mid-sequence: the
            // remaining 19 packets then use the final transport. The order check below thus spans
            // the switch.
            if (i == 10) {
                std::this_thread::sleep_for(500ms);  // long enough for the upgrade and pings
            }
        }
        ASSERT_TRUE(test::eventually([&] { return acks.load() == 30; }));
        EXPECT_EQ(client->transport(), c.ends_on);
        EXPECT_EQ(peer.of_type("upgrade").size(), c.upgrades);
        const auto events = peer.events("n");
        ASSERT_EQ(events.size(), 30U);
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(events[i]["args"][0].get<int>(), i);
        }
        EXPECT_TRUE(client->is_open());
        // Neither a refused polling request nor a failed probe may look like a drop to the owner.
        EXPECT_EQ(seen.closes.load(), 0);
        client->close();
        ASSERT_TRUE(test::eventually([&] { return peer.of_type("disconnect").size() == 1; }));
    }
}

TEST(SocketIoClient, AConnectionCutDuringTheUpgradeEndsOnce) {
    SocketIoPeer peer(test::PeerEnv{{"UPGRADE_DROP", "all"}});
    runtime::Runtime rt(2);
    Observed seen;
    // Connecting succeeds even here, because the upgrade takes place after the client has been
    // handed over.
    auto client = open(rt, peer.url(), seen.options());
    // The cut hits both the polling transport and the WebSocket being probed. Each could notice
    // the end by itself, yet the owner must be told once.
    ASSERT_TRUE(test::eventually([&] { return seen.closes.load() == 1; }, 5s));
    EXPECT_FALSE(client->is_open());
    EXPECT_FALSE(test::run(rt, client->emit("late", "{}")));
    // Leaves time for a second close callback, which would raise the count checked next.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(seen.closes.load(), 1);
    EXPECT_TRUE(peer.events("late").empty());
}

TEST(SocketIoClient, ReportsConnectErrorsAndFailsFast) {
    runtime::Runtime rt(2);
    {
        SocketIoPeer refusing(test::PeerEnv{{"REFUSE", "1"}});
        Observed seen;
        auto result = test::run(rt, SocketIoClient::connect(refusing.url(), seen.options()));
        // A refusal is reported twice over: as the result of connect and as JSON text through
        // on_error.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SocketIoError::Kind::refused);
        EXPECT_NE(result.error().message().find("refused by test server"), std::string::npos);
        const auto errors = seen.error_list();
        ASSERT_EQ(errors.size(), 1U);
        // Both sides are parsed, so spacing in the error text does not matter.
        EXPECT_EQ(nlohmann::json::parse(errors[0]),
                  nlohmann::json::parse(R"({"message":"refused by test server"})"));
    }
    {
        Observed seen;
        const auto url = "ws://127.0.0.1:" + std::to_string(test::free_port()) +
                         "/socket.io/?EIO=4&transport=websocket";
        const auto started = std::chrono::steady_clock::now();
        auto result = test::run(rt, SocketIoClient::connect(url, seen.options()));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SocketIoError::Kind::unreachable);
        // The connect time-out is 5 s, so finishing within 3 s shows that a refused TCP connection
        // fails at once and does not run into the time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    {
        Observed seen;
        auto result = test::run(rt, SocketIoClient::connect("wss://127.0.0.1:1/", seen.options()));
        ASSERT_FALSE(result);
        // A wss address is reported as a fault of the address itself, distinct from the
        // unreachable case above.
        EXPECT_EQ(result.error().kind, SocketIoError::Kind::address);
    }
    {
        // A web server without Socket.IO: its status, and no second try over WebSocket (only a
        // 400 means the polling transport alone was refused).
        test::HttpsPeer plain(true);
        Observed seen;
        auto result =
            test::run(rt, SocketIoClient::connect(plain.url("/socket.io/?EIO=4"), seen.options()));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SocketIoError::Kind::http_status);
        EXPECT_EQ(result.error().http_status, 404U);
        EXPECT_EQ(plain.requests().size(), 1U);
    }
}

TEST(SocketIoClient, AnswersPingsAndTimesOutUnansweredAcks) {
    // The server drops a client that misses pongs after pingInterval + pingTimeout.
    SocketIoPeer peer(
        test::PeerEnv{{"PING_INTERVAL", "100"}, {"PING_TIMEOUT", "1000"}, {"ACK_MODE", "none"}});
    runtime::Runtime rt(2);
    Observed seen;
    auto client = open(rt, peer.url(), seen.options());
    // The value must come from the server's open packet, as the default seen in the first test is
    // 25 s.
    EXPECT_EQ(client->ping_interval(), 100ms);
    std::promise<SocketIoResult<std::string>> ack;
    auto sent = test::run(
        rt, client->emit_with_ack("never", "{}", 300ms, [&](SocketIoResult<std::string> r) {
            ack.set_value(std::move(r));
        }));
    // The emit itself succeeds; only the handler learns that the acknowledgement did not come.
    EXPECT_TRUE(sent);
    auto future = ack.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto reply = future.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "ACK 타임아웃");
    // The server gives up on a silent client after 100 + 1000 = 1100 ms. The 300 ms
    // acknowledgement time-out and this second make 1300 ms, so a client that sent no pongs would
    // be gone by now.
    std::this_thread::sleep_for(1s);  // several ping rounds
    EXPECT_TRUE(client->is_open());
    EXPECT_EQ(seen.closes.load(), 0);
    EXPECT_TRUE(peer.of_type("disconnect").empty());
}

TEST(SocketIoClient, DetectsEveryKindOfDropPromptly) {
    struct Case {
        const char* name;
        int signal;
        bool is_error;  // reported through on_error as well
    };
    const Case cases[] = {
        {"server disconnect", SIGUSR1, false},
        {"TCP connection destroyed", SIGUSR2, true},
        {"server frozen (no heartbeat)", SIGSTOP, true},
    };
    runtime::Runtime rt(2);
    for (const auto& c : cases) {
        for (const std::string transports : {"polling", "polling,websocket"}) {
            SCOPED_TRACE(std::string(c.name) + " over " + transports);
            SocketIoPeer peer(test::PeerEnv{{"PING_INTERVAL", "300"},
                                            {"PING_TIMEOUT", "700"},
                                            {"ACK_MODE", "none"},
                                            {"TRANSPORTS", transports}});
            Observed seen;
            auto client = open(rt, peer.url(), seen.options());
            const auto expected = transports == "polling" ? "polling" : "websocket";
            // When both transports are offered, the upgrade has to be finished first, or the drop
            // would hit the polling phase and not the WebSocket.
            ASSERT_TRUE(test::eventually([&] { return client->transport() == expected; }));
            std::promise<SocketIoResult<std::string>> ack;
            // The freeze comes before the emit, so the server cannot answer it. The other two
            // signals follow after the emit, once the acknowledgement is pending.
            if (c.signal == SIGSTOP) {
                peer.signal(SIGSTOP);
            }
            // an acknowledgement that is still awaited when the connection ends fails at once
            auto emitted = test::run(
                rt, client->emit_with_ack("pending", "{}", 60s, [&](SocketIoResult<std::string> r) {
                    if (!r) {
                        ack.set_value(std::move(r));
                    }
                }));
            // a POST is done when the server answers it: to a frozen server it never is
            EXPECT_EQ(emitted.has_value(), c.signal != SIGSTOP || transports != "polling");
            if (c.signal != SIGSTOP) {
                std::this_thread::sleep_for(50ms);
                peer.signal(c.signal);
            }
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(test::eventually([&] { return seen.closes.load() == 1; }, 5s));
            // A frozen server closes nothing, so the client has to notice the missing pings
            // itself: 300 + 700 ms gives 1 s of silence, well inside this bound.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
            EXPECT_FALSE(client->is_open());
            EXPECT_EQ(ack.get_future().wait_for(1s), std::future_status::ready);
            EXPECT_EQ(seen.error_list().empty(), !c.is_error);
            auto after = test::run(rt, client->emit("late", "{}"));
            EXPECT_FALSE(after);
            if (c.signal == SIGSTOP) {
                // Lets the process run again before the peer is destroyed at the end of this pass.
                peer.signal(SIGCONT);
            }
        }
    }
}

TEST(SocketIoClient, RefusesPacketsAboveTheServersLimitWithoutDropping) {
    SocketIoPeer peer;
    runtime::Runtime rt(2);
    Observed seen;
    auto client = open(rt, peer.url(), seen.options());
    // With its quotes the argument has 1,100,002 characters, more than the server's default limit
    // of one million bytes. The client must refuse it before sending, because the server closes a
    // connection that exceeds the limit.
    const auto huge = "\"" + std::string(1'100'000, 'x') + "\"";
    auto result =
        test::run(rt, client->emit_with_ack("huge", huge, 1s, [](SocketIoResult<std::string>) {}));
    EXPECT_FALSE(result);
    auto small = test::run(rt, client->emit("small", "1"));
    EXPECT_TRUE(small);
    // This packet was emitted after the large one, so once it has arrived the large one would be
    // on record too if it had been sent.
    ASSERT_TRUE(test::eventually([&] { return peer.events("small").size() == 1; }));
    EXPECT_TRUE(peer.events("huge").empty());
    EXPECT_TRUE(client->is_open());
}

TEST(SocketIoClient, CancelledEmitsLeaveTheConnectionUsable) {
    SocketIoPeer peer;
    runtime::Runtime rt(2);
    Observed seen;
    auto client = open(rt, peer.url(), seen.options());
    // with_timeout of zero cancels the emit before the strand gets to it
    auto sent = test::run(rt, [&]() -> runtime::Task<int> {
        int completed = 0;
        for (int i = 0; i < 20; ++i) {
            const auto argument = std::to_string(i);
            auto emit = client->emit("maybe", argument);
            auto limited = runtime::with_timeout(std::move(emit), 0ms);
            auto r = co_await std::move(limited);
            // Two conditions must hold: an empty r means that the time ran out, and a false *r
            // means that the emit finished with an error. Only emits that ended well in time are
            // counted.
            completed += (r && *r) ? 1 : 0;
        }
        // Emitted last on the same connection, the marker shows on arrival that the server has
        // recorded whatever was sent before it, so the counts below are final.
        co_await client->emit("marker", "0");
        co_return completed;
    }());
    ASSERT_TRUE(test::eventually([&] { return peer.events("marker").size() == 1; }));
    // what was reported as not sent never arrives; what was reported sent does
    EXPECT_LE(static_cast<int>(peer.events("maybe").size()), 20);
    // If 3 emits were reported as sent, at least 3 events must be on record. The 20 attempts set
    // the upper bound.
    EXPECT_GE(static_cast<int>(peer.events("maybe").size()), sent);
    EXPECT_TRUE(client->is_open());
}

}  // namespace
}  // namespace vantora::protocol
