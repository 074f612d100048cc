// The socket link against the real npm socket.io server and a loopback HTTPS peer for "/set".
#include "protocol/socket_link.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "https_peer.hpp"
#include "log/log.hpp"
#include "report_sample.hpp"
#include "runtime/timing.hpp"
#include "socketio_peer.hpp"

namespace vantora::protocol {
namespace {

using namespace std::chrono_literals;
using test::HttpsPeer;
using test::SocketIoPeer;

// Runs a link against two loopback peers, a Socket.IO server and an HTTPS peer that records form
// posts, and checks which of the two a report reaches. A test builds its link with make_link, then
// either runs the loop through start or leaves it unstarted so that the link has no connection.
// Reports go in through send_report, which does not wait, or through deliver, which the test runs
// to its end. Outcomes are read from the events and posts the peers recorded and from the log
// lines captured under the target below. Tests that start the loop finish with stop, which waits
// for it to end.
constexpr std::string_view k_target = "VantoraHelper::protocol::sender";
// Short pauses and limits let failures and retries show within a test's waiting time. With a 50 ms
// unit the pauses run 50, 100, 200 ms and so on, up to the cap of 60 units, which is 3 s. Tests
// that depend on one of these values override it in their own copy.
SocketLinkTiming fast_timing() {
    SocketLinkTiming t;
    t.backoff_unit = 50ms;
    t.supervision_period = 50ms;
    // At 30 s no ping_app falls due during the usual few seconds of a test; the ping test sets
    // 1500 ms instead.
    t.ping_app_period = 30s;
    t.emit_limit = 3s;
    t.connect_timeout = 3s;
    return t;
}

class SocketLinkTest : public ::testing::Test {
  protected:
    // The test CA is trusted before the client is made, because the fallback peer is reached over
    // HTTPS. If the client cannot be made, ASSERT_TRUE returns before the result is dereferenced.
    void SetUp() override {
        test::trust_test_ca();
        auto client = http::Client::create({});
        ASSERT_TRUE(client);
        m_http = *client;
    }

    // Creates the link without connecting it: until start runs the loop, connected() is false and
    // reports take the fallback. That fallback is the fixture's own peer, so posts() shows what
    // was sent there.
    std::shared_ptr<SocketLink> make_link(const std::string& socketio_url,
                                          SocketLinkTiming timing = fast_timing()) {
        return SocketLink::create(m_rt.executor(), socketio_url, m_fallback.url("/set"), k_guid,
                                  m_http, timing);
    }
    // Starts run_socket_link; the returned future completes when the loop has ended.
    std::future<void> start(const std::shared_ptr<SocketLink>& link) {
        // The loop gets a strand of its own on the runtime, which leaves the test thread free to
        // poll peers and log while the loop runs.
        return boost::asio::co_spawn(vantora::runtime::own_strand(m_rt.executor()),
                                     run_socket_link(link), boost::asio::use_future);
    }
    // Asks the loop to end and requires that it does so within 10 s. ASSERT_EQ returns only from
    // this helper, so after a time-out the calling test is marked failed but its remaining lines
    // still run.
    static void stop(const std::shared_ptr<SocketLink>& link, std::future<void>& running) {
        link->stop();
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    }
    std::vector<test::PeerRequest> posts() const { return m_fallback.requests(); }
    // Picks a port that was free a moment ago, so a connection attempt finds no listener. Each
    // call picks anew, so two links made this way need not share a port.
    static std::string unused_url() {
        return "ws://127.0.0.1:" + std::to_string(test::free_port()) +
               "/socket.io/?EIO=4&transport=websocket";
    }

    // Members are destroyed in reverse order, so the capture is in place before the runtime starts
    // and is still there while the runtime shuts down.
    log::ScopedCapture m_log;
    runtime::Runtime m_rt{2};
    HttpsPeer m_fallback;
    std::shared_ptr<http::Client> m_http;
};

TEST(Backoff, DoublesUpToSixtyUnits) {
    // The delay is 2 to the power n units, cut at 60: n = 5 gives 32, while n = 6 would give 64
    // and is held at 60.
    const unsigned expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (unsigned n = 0; n < std::size(expected); ++n) {
        EXPECT_EQ(backoff_delay(n, 1s), std::chrono::seconds(expected[n])) << n;
    }
    // The largest counter value must give the cap as well. Shifting by that many bits would be
    // undefined in C++, so the exponent has to be bounded before it is used.
    EXPECT_EQ(backoff_delay(std::numeric_limits<unsigned>::max(), 1s), 60s);
}

TEST_F(SocketLinkTest, AnnouncesItselfAndDeliversReportsDoublyEncoded) {
    SocketIoPeer server;
    auto link = make_link(server.url());
    EXPECT_FALSE(link->connected());
    auto running = start(link);
    ASSERT_TRUE(test::eventually([&] { return server.events("create").size() == 1; }));
    EXPECT_TRUE(link->connected());
    const auto create = server.events("create")[0];
    // The recorded args hold the list of emitted arguments, here a single object with the guid and
    // the version. The event asks for no acknowledgement, unlike the reports further down.
    EXPECT_EQ(create["args"],
              nlohmann::json::parse(R"([{"guid":")" + k_guid + R"(","version":"1.0.6"}])"));
    EXPECT_FALSE(create["ack"].get<bool>());
    EXPECT_EQ(m_log.messages(k_target, log::Level::info),
              std::vector<std::string>{"소켓 연결 성공"});

    // The two reports differ only in passport, which later tells the recorded events apart
    // whichever arrives first.
    for (std::uint8_t passport : {0, 1}) {
        link->send_report(sample_report(passport));
    }
    ASSERT_TRUE(test::eventually([&] { return server.events("agentdata").size() == 2; }));
    for (const auto& event : server.events("agentdata")) {
        EXPECT_TRUE(event["ack"].get<bool>());
        ASSERT_EQ(event["args"].size(), 1U);
        const auto& payload = event["args"][0];
        ASSERT_EQ(payload.size(), 1U);
        const auto text = payload["data"].get<std::string>();  // the report JSON as a string
        const auto passport = nlohmann::json::parse(text)["passport"].get<int>();
        // The passport read back from the event selects the sample to compare with, so the text is
        // checked character for character without relying on arrival order.
        EXPECT_EQ(text, *report_json(sample_report(static_cast<std::uint8_t>(passport))));
        // The ordered type keeps the keys as they stand in the text. The plain json type sorts
        // them by name, which would hide a change in the order being checked.
        const auto report = nlohmann::ordered_json::parse(text);
        std::vector<std::string> keys;
        for (const auto& [key, value] : report.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"guid", "lhost", "key", "eqIp", "data",
                                                  "hostname", "passport"}));
        EXPECT_TRUE(report["key"].is_null());
        EXPECT_EQ(report["data"].get<std::string>(),
                  k_walk);  // the walk data text, once more inside
    }
    // Showing that nothing was posted takes some waiting: a post made in addition to the emit
    // would turn up in this time.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(posts().empty());
    stop(link, running);
    EXPECT_FALSE(link->connected());
}

// Once written, a report counts as delivered even if no acknowledgement comes back. Posting it
// after the time-out would hand the service the same report twice, hence one event and no post at
// the end.
TEST_F(SocketLinkTest, ServerThatNeverAcknowledgesStillGetsEachReportOnceWithoutFallback) {
    SocketIoPeer server(test::PeerEnv{{"ACK_MODE", "none"}});
    auto timing = fast_timing();
    timing.emit_limit = 400ms;  // the acknowledgement time-out too: it passes well within the test
    auto link = make_link(server.url(), timing);
    auto running = start(link);
    ASSERT_TRUE(test::eventually([&] { return link->connected(); }));
    test::run(m_rt, link->deliver(sample_report()));
    ASSERT_TRUE(test::eventually([&] { return server.events("agentdata").size() == 1; }));
    std::this_thread::sleep_for(800ms);  // past the acknowledgement time-out
    EXPECT_EQ(server.events("agentdata").size(), 1U);
    EXPECT_TRUE(posts().empty());
    // This message belongs to an emit that does not finish within its limit, as with the frozen
    // server in a later test. A missing acknowledgement alone must not log it.
    EXPECT_EQ(m_log.count("Socket ACK 타임아웃"), 0U);
    stop(link, running);
}

TEST_F(SocketLinkTest, FallsBackToTheFormPostWhenNotConnected) {
    auto link = make_link(unused_url());  // never started: the cell stays empty
    m_fallback.set_route("/set", {.body = "ok"});
    const auto started = std::chrono::steady_clock::now();
    test::run(m_rt, link->deliver(sample_report(1)));
    // The bound lies below both the 3 s connect time-out and the 3 s emit limit, so a pass shows
    // that the link went to the fallback without sitting out either of them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    const auto requests = posts();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/set");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // A vector of pairs compares the order of the form fields as well as their values. Other tests
    // rely on that order: they read data at index 0 and eqIp at index 2. The key field of the
    // socket report has no counterpart here.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"data", k_walk},           {"lhost", "192.0.2.10"}, {"eqIp", "192.0.2.77"},
        {"hostname", "office-mac"}, {"guid", k_guid},        {"passport", "1"}};
    EXPECT_EQ(requests[0].form, expected);
}

TEST_F(SocketLinkTest, FallsBackWhenTheEmitFailsOrIsTooSlow) {
    SocketIoPeer server;
    auto timing = fast_timing();
    timing.emit_limit = 300ms;
    auto link = make_link(server.url(), timing);
    m_fallback.set_route("/set", {.body = "ok"});
    auto running = start(link);
    ASSERT_TRUE(test::eventually([&] { return link->connected(); }));

    // Larger than the server accepts in one packet: the emit fails at once.
    auto huge = sample_report();
    // The data field holds JSON text, so the filler is wrapped in quotes to form a valid JSON
    // string.
    huge.data = "\"" + std::string(1'100'000, 'x') + "\"";
    test::run(m_rt, link->deliver(huge));
    EXPECT_EQ(m_log.count("Socket emit 에러: 패킷이 서버의 최대 크기를 넘음"), 1U);
    ASSERT_EQ(posts().size(), 1U);
    EXPECT_EQ(posts()[0].form.at(0).second, huge.data);

    // A frozen server stops reading: once the socket buffers are full, a write stalls and the
    // report queued behind it outlasts the limit.
    m_fallback.clear_requests();
    server.signal(SIGSTOP);
    // At 900,000 characters the filler stays under the packet size that the report above exceeded.
    // A larger one would be refused at once and never fill the socket buffers.
    const auto filler = "\"" + std::string(900'000, 'f') + "\"";
    // The fillers go out on the link's own connection, so they and the report that follows share
    // one write queue.
    auto connection = link->connection();
    ASSERT_TRUE(connection);
    bool stalled = false;
    // At most 60 fillers, about 54 MB, are tried. The loop ends at the first emit that does not
    // finish within 300 ms, which with_timeout shows by returning no value.
    for (int i = 0; i < 60 && !stalled; ++i) {
        stalled = !test::run(m_rt, [&]() -> runtime::Task<bool> {
            auto emit = connection->emit("filler", filler);
            auto limited = runtime::with_timeout(std::move(emit), 300ms);
            auto done = co_await std::move(limited);
            co_return done.has_value();
        }());
    }
    ASSERT_TRUE(stalled);
    // The stalled filler is still ahead in the queue, so this report's write has not begun when
    // the 300 ms run out. It can still be withdrawn and posted without being delivered twice.
    test::run(m_rt, link->deliver(sample_report()));
    // The server is woken before the checks below, so an assertion that returns early there does
    // not leave it stopped.
    server.signal(SIGCONT);
    EXPECT_EQ(m_log.count("Socket ACK 타임아웃"), 1U);
    ASSERT_EQ(posts().size(), 1U);
    EXPECT_EQ(posts()[0].form.at(0).second, k_walk);
    stop(link, running);
}

// A slow uplink: the report's own write outlasts the limit. A write that has started is never
// given up, so the report reaches the service once, over the link, and is not posted as well.
TEST_F(SocketLinkTest, AReportWhoseWriteOutlastsTheLimitIsSentOnceOverTheLinkAlone) {
    // The limit is raised to 20 MB because the 9 MB report would be refused outright under the
    // default one and would then go to the fallback.
    SocketIoPeer server(test::PeerEnv{{"MAX_PAYLOAD", "20000000"}});
    test::TempDir dir;
    const auto relay_port = test::free_port();
    // 2 MB/s: the report below takes a few seconds beyond what the socket buffers hold.
    test::Process relay({"python3", test::source_path("tests/peers/slow_relay.py").string(),
                         std::to_string(relay_port), std::to_string(server.port()), "2000000"},
                        {}, dir.path() / "relay.log");
    // The relay must be accepting connections before the link starts, or the first attempt fails
    // and a backoff pause follows.
    ASSERT_TRUE(test::eventually(
        [&] { return test::read_file(dir.path() / "relay.log").find("listening") == 0; }));
    auto timing = fast_timing();
    timing.emit_limit = 300ms;
    auto link =
        make_link("http://127.0.0.1:" + std::to_string(relay_port) + "/socket.io/?EIO=4", timing);
    m_fallback.set_route("/set", {.body = "ok"});
    auto running = start(link);
    ASSERT_TRUE(test::eventually([&] { return link->connected(); }));

    auto large = sample_report();
    large.data = "\"" + std::string(9'000'000, 'x') + "\"";
    const auto began = std::chrono::steady_clock::now();
    test::run(m_rt, link->deliver(large));
    // Guards the premise of the test. About 9 MB at 2 MB a second takes some 4.5 s, less what the
    // socket buffers take in at once, which leaves the write well beyond the 300 ms limit.
    EXPECT_GT(std::chrono::steady_clock::now() - began, timing.emit_limit)
        << "the write did not outlast the limit: the test shows nothing";
    // The wait is long because the relay may still be passing on buffered bytes after deliver has
    // returned.
    ASSERT_TRUE(test::eventually([&] { return server.events("agentdata").size() == 1; }, 30s));
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(m_log.count("Socket ACK 타임아웃"), 0U);
    EXPECT_EQ(link->status().reports_sent, 1U);
    stop(link, running);
}

TEST_F(SocketLinkTest, SendsAtMostFourAtOnce) {
    // The loop is never started, so each report goes by HTTP, where the peer's delayed answer
    // keeps its permit in use.
    auto link = make_link(unused_url());
    // long enough that the first four are still under way however slowly they were started
    m_fallback.set_route("/set", {.body = "ok", .delay = 2000ms});
    for (int i = 0; i < 5; ++i) {
        auto r = sample_report();
        // A different address in each report makes the posts distinguishable when they are counted
        // below.
        r.eqIp = "192.0.2." + std::to_string(i);
        link->send_report(std::move(r));
    }
    ASSERT_TRUE(test::eventually([&] { return posts().size() == 4; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(posts().size(), 4U);  // the fifth waits for a permit
    // The fifth can only follow once one of the first four is answered, roughly 2 s after they
    // were sent.
    ASSERT_TRUE(test::eventually([&] { return posts().size() == 5; }));
    std::set<std::string> devices;
    for (const auto& post : posts()) {
        devices.insert(post.form.at(2).second);
    }
    // Five different addresses in five posts show that no report was lost and none was sent twice
    // while waiting for a permit.
    EXPECT_EQ(devices.size(), 5U);
}

TEST_F(SocketLinkTest, LogsFallbackFailures) {
    auto link = make_link(unused_url());
    m_fallback.set_route("/set", {.status = 404, .body = "nope"});
    test::run(m_rt, link->deliver(sample_report()));
    EXPECT_EQ(m_log.count("HTTP 폴백 응답 코드: 404 Not Found"), 1U);

    // This second link has no listener at its fallback address either, so the post fails without
    // any HTTP status. That is logged differently from the 404 above.
    auto nowhere =
        SocketLink::create(m_rt.executor(), unused_url(),
                           "https://127.0.0.1:" + std::to_string(test::free_port()) + "/set",
                           k_guid, m_http, fast_timing());
    test::run(m_rt, nowhere->deliver(sample_report()));
    const auto debug = m_log.messages(k_target, log::Level::debug);
    // Only the fixed start of the message is compared, as the rest depends on the error. A count
    // of one also shows that the 404 was not logged in this form.
    EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                            [](const std::string& m) { return m.starts_with("HTTP 폴백 실패: "); }),
              1);

    auto bad = sample_report();
    // Byte C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the text
    // cannot be serialised as JSON. Such a report is logged and dropped: it is not posted either.
    bad.data = "\xc3\x28";
    m_fallback.clear_requests();
    test::run(m_rt, link->deliver(bad));
    const auto warnings = m_log.messages(k_target, log::Level::warn);
    // The capture covers the whole test, so a single warning also means that the two failed posts
    // above logged none at this level.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].starts_with("페이로드 직렬화 실패: ")) << warnings[0];
    EXPECT_TRUE(posts().empty());
}

TEST_F(SocketLinkTest, PingsOnlyAfterAFullPeriodWhileConnected) {
    SocketIoPeer server;
    auto timing = fast_timing();
    timing.ping_app_period = 1500ms;
    auto link = make_link(server.url(), timing);
    // The wall clock is used, not the steady one, because the ping carries its time as
    // milliseconds since the epoch.
    const auto started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    auto running = start(link);
    ASSERT_TRUE(test::eventually([&] { return server.events("ping_app").size() >= 1; }, 5s));
    const auto ping = server.events("ping_app")[0];
    EXPECT_FALSE(ping["ack"].get<bool>());
    // the first one only a whole period after the start, carrying the time it was sent
    const auto ts = ping["args"][0]["ts"].get<std::int64_t>();
    // For a start at 10,000 ms the ping may be stamped no earlier than 11,495: the full 1500 ms
    // period, less 5 ms of tolerance.
    EXPECT_GE(ts, started_ms + 1500 - 5);
    EXPECT_LE(ts, ping["t"].get<std::int64_t>());
    EXPECT_EQ(server.events("create").size(), 1U);
    EXPECT_EQ(ping["args"][0].size(), 1U);
    stop(link, running);
}

TEST_F(SocketLinkTest, ReconnectsAfterTheServerIsKilledAndRestarted) {
    const auto port = test::free_port();
    // The port is fixed up front so that the server started later answers at the same address,
    // which the link keeps for its whole life.
    auto server = std::make_unique<SocketIoPeer>(test::PeerEnv{}, port);
    auto link = make_link(server->url());
    auto running = start(link);
    ASSERT_TRUE(test::eventually([&] { return server->events("create").size() == 1; }));
    const auto url = server->url();

    server->kill();
    server.reset();
    ASSERT_TRUE(
        test::eventually([&] { return !link->connected() && link->connection() == nullptr; }, 3s));
    ASSERT_TRUE(test::eventually([&] { return m_log.count("소켓 끊김 — 재연결 시도") == 1; }, 3s));
    // At least one reconnect attempt must have failed before the server returns; otherwise there
    // would be no failure line to examine further down.
    ASSERT_TRUE(
        test::eventually([&] { return !m_log.messages(k_target, log::Level::debug).empty(); }));
    // a report made while the cell is empty goes to the fallback at once
    test::run(m_rt, link->deliver(sample_report()));
    EXPECT_EQ(posts().size(), 1U);

    server = std::make_unique<SocketIoPeer>(test::PeerEnv{}, port);
    // The new peer starts with an empty record, so one create event here means that the link
    // announced itself again after reconnecting.
    ASSERT_TRUE(test::eventually([&] { return server->events("create").size() == 1; }, 10s));
    EXPECT_TRUE(link->connected());
    EXPECT_EQ(m_log.count("소켓 연결 성공"), 2U);
    const auto debug = m_log.messages(k_target, log::Level::debug);
    const auto failure = std::find_if(debug.begin(), debug.end(), [](const std::string& m) {
        return m.starts_with("연결 실패");
    });
    ASSERT_NE(failure, debug.end());
    // the counter went up with the first pause after the drop
    EXPECT_TRUE(failure->starts_with("연결 실패 (시도 #2): ")) << *failure;
    stop(link, running);
}

TEST_F(SocketLinkTest, BacksOffWithGrowingPausesAndCountsAttempts) {
    auto timing = fast_timing();
    timing.backoff_unit = 20ms;  // pauses 20, 40, 80, 160, 320 ms
    auto link = make_link(unused_url(), timing);
    const auto started = std::chrono::steady_clock::now();
    auto running = start(link);
    ASSERT_TRUE(test::eventually(
        [&] { return m_log.messages(k_target, log::Level::debug).size() >= 6; }, 5s));
    // Taken before stop, so the time needed to end the loop does not count. The pauses add up to
    // 620 ms, and the attempts themselves can only lengthen that.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    stop(link, running);
    const auto debug = m_log.messages(k_target, log::Level::debug);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(debug[i].starts_with("연결 실패 (시도 #" + std::to_string(i + 1) + "): "))
            << debug[i];
    }
    EXPECT_GE(elapsed, 20ms + 40ms + 80ms + 160ms + 320ms);  // five pauses before the sixth attempt
}

TEST_F(SocketLinkTest, ReportsConnectErrorEvents) {
    SocketIoPeer server(test::PeerEnv{{"REFUSE", "1"}});
    auto link = make_link(server.url());
    auto running = start(link);
    // The link keeps retrying after a refusal, so the event may be logged more than once before
    // the test looks.
    ASSERT_TRUE(test::eventually([&] {
        return m_log.count(R"(소켓 에러 이벤트: {"message":"refused by test server"})") >= 1;
    }));
    EXPECT_FALSE(link->connected());
    stop(link, running);
}

}  // namespace
}  // namespace vantora::protocol
