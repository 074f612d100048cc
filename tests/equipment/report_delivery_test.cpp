// Reports of the server-list tasks and of the poll travel through the real socket link to the
// npm socket.io test server; the payloads it receives are checked byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "equipment/collector.hpp"
#include "equipment/server_list.hpp"
#include "fixtures.hpp"
#include "https_peer.hpp"
#include "protocol/socket_link.hpp"
#include "snmpd.hpp"
#include "socketio_peer.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::equipment;
namespace ip = boost::asio::ip;

namespace {

// Given to both the link and the configuration, so every expected report carries the same guid.
constexpr const char* k_guid = "9b2d7e44-1c3a-4f5b-8e6d-2a1b0c9d8e7f";

// The "data" member of every "agentdata" event, in arrival order.
std::vector<std::string> agentdata(const test::SocketIoPeer& peer) {
    std::vector<std::string> out;
    for (const auto& event : peer.events("agentdata")) {
        out.push_back(event["args"][0]["data"].get<std::string>());
    }
    return out;
}

std::string expected_report(const std::string& lhost, const std::string& eq_ip,
                            const std::string& data, int passport) {
    // Put together by hand so that member order and spacing are fixed. The data is already JSON
    // text, and dump() quotes and escapes it a second time as a string member.
    return "{\"guid\":\"" + std::string(k_guid) + "\",\"lhost\":\"" + lhost +
           "\",\"key\":null,\"eqIp\":\"" + eq_ip + "\",\"data\":" + nlohmann::json(data).dump() +
           ",\"hostname\":" + nlohmann::json(protocol::hostname()).dump() +
           ",\"passport\":" + std::to_string(passport) + "}";
}

// A connected link with its server. The peer is declared first, so it is running when the
// constructor body asks for its URL, and it outlives the link. The constructor returns only once
// the link is connected and throws otherwise, so no report is sent too early.
struct Link {
    explicit Link(runtime::Runtime& rt) {
        auto http = http::Client::create({});
        // The fallback address uses a port on which this test starts no server, so the reports
        // have to come through the socket.
        link = protocol::SocketLink::create(
            rt.executor(), peer.url(),
            "https://127.0.0.1:" + std::to_string(test::free_port()) + "/set", k_guid, *http);
        runtime::spawn(rt.executor(), protocol::run_socket_link(link), "socket link");
        if (!test::eventually([&] { return link->connected(); })) {
            throw std::runtime_error("socket link did not connect");
        }
    }
    ~Link() { link->stop(); }
    test::SocketIoPeer peer;
    std::shared_ptr<protocol::SocketLink> link;
};

}  // namespace

TEST(ReportDelivery, ServerListAndPollReportsArriveWithExactPayloads) {
    test::Snmpd snmpd({.addresses = {"127.0.0.20"}, .sys_descr = "MFP \"X\" 7"});
    test::trust_test_ca();
    test::HttpsPeer server;
    test::HttpsPeer device(true);
    runtime::Runtime rt(2);
    // Declared after the runtime, so the link is stopped before the runtime goes away.
    Link link(rt);
    auto config = test::config_with_guid(k_guid);

    EquipmentOptions options;
    options.snmp_port = snmpd.port();
    options.equipment_list_url = server.url("/getEqList");
    // No server of this test listens on this port, so the device page has to be read through the
    // plain HTTP port below.
    options.device_https_port = test::free_port();
    options.device_http_port = device.port();
    // Loopback is listed for the server-list reports, whose devices are 127.x and so get lhost
    // 127.0.0.1. The scan skips it and uses the other two interfaces.
    options.list_interfaces = [] {
        return test::interfaces({{"lo", "127.0.0.1"}, {"eth0", "10.1.2.5"}, {"wlan0", "10.1.2.6"}});
    };
    options.probe_address = [](ip::address_v4 a) {
        return ip::address_v4({127, 0, 0, a.to_bytes()[3]});
    };
    device.set_route("/count", {.body = "총 \"12\"\n"});
    // The second OID has no value on the device and must still be reported, with an empty "val".
    server.set_route("/getEqList",
                     {.body = "127.0.0.20$$${descr:1.3.6.1.2.1.1.1.0,x:1.3.6.1.2.1.77.0}!@#"
                              "127.0.0.1!!!counter:/count"});
    auto state = CollectorState::create(link.link, config, rt.executor(), options);

    // A discovery (list tasks, then the scan) and a poll, as at start-up.
    test::run(rt, discover(state));
    // The poll walks the devices that the discovery left in the state, so it has to run second.
    test::run(rt, poll(state));
    ASSERT_TRUE(test::eventually([&] { return agentdata(link.peer).size() >= 4; }, 20s));
    auto received = agentdata(link.peer);
    std::sort(received.begin(), received.end());
    ASSERT_EQ(received.size(), 4u);

    const std::string split_data =
        R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"MFP \"X\" 7"},)"
        R"({"oid":".1.3.6.1.2.1.77.0","val":""}]})";
    const std::string uri_data = "{\"key\":\"counter\",\"val\":\"총 \\\"12\\\"\\n\"}";
    std::vector<std::string> fixed = {expected_report("127.0.0.1", "127.0.0.20", split_data, 1),
                                      expected_report("127.0.0.1", "127.0.0.1", uri_data, 0)};
    std::sort(fixed.begin(), fixed.end());
    // The split-data and page reports are fully known; the two walks differ only in lhost.
    std::vector<std::string> walks;
    for (const auto& r : received) {
        if (std::find(fixed.begin(), fixed.end(), r) == fixed.end()) {
            walks.push_back(r);
        }
    }
    ASSERT_EQ(walks.size(), 2u) << received[0] << "\n" << received[1];
    for (std::size_t i = 0; i < 2; ++i) {
        // Parsed only to take out lhost and data. The report is then rebuilt from them and
        // compared with the received text, so order and spacing count here too.
        const auto report = nlohmann::ordered_json::parse(walks[i]);
        EXPECT_EQ(report["lhost"], i == 0 ? "10.1.2.5" : "10.1.2.6");
        const auto data = report["data"].get<std::string>();
        EXPECT_EQ(walks[i], expected_report(report["lhost"], "127.0.0.20", data, 0));
        EXPECT_TRUE(data.starts_with(
            R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"MFP \"X\" 7"},)"))
            << data;
    }
    for (const auto& event : link.peer.events("agentdata")) {
        EXPECT_TRUE(event["ack"].get<bool>());  // an acknowledgement is asked for
    }
    test::untrust_test_ca();
}
