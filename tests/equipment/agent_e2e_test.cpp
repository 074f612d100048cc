// The agent binary end to end, in a network namespace of its own: the test process moves into a
// fresh namespace (only loopback exists there, so nothing can reach beyond it), brings loopback
// up and starts every peer on the fixed ports of the service: the counting server (HTTPS, 8000,
// "/getEqList"), the socket.io server (4583) and snmpd on 127.0.0.20 and 127.0.0.21 (port 161).
// hosts.json points the service hosts at 127.0.0.1. The window needs an X server:
// tests/main/run_window_tests.sh provides a private Xvfb and session bus.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "https_peer.hpp"
#include "private_network.hpp"
#include "snmpd.hpp"
#include "socketio_peer.hpp"
#include "support.hpp"
#include "tinyproxy_peer.hpp"

using namespace std::chrono_literals;
using namespace vantora;

namespace {

// Reports that arrived by either road: "agentdata" events, or the form posted to "/set" when
// the link was not connected yet (the first discovery starts while the link is still connecting).
std::vector<nlohmann::json> reports(const test::SocketIoPeer& socketio,
                                    const test::HttpsPeer& fallback) {
    std::vector<nlohmann::json> out;
    // The socket events come first and the posted forms after them, so the combined order is not
    // the order of arrival. Callers sort the result or collect it into a set.
    for (const auto& event : socketio.events("agentdata")) {
        out.push_back(nlohmann::json::parse(event["args"][0]["data"].get<std::string>()));
    }
    for (const auto& request : fallback.requests()) {
        if (request.method != "POST" || request.path != "/set") {
            continue;
        }
        // A posted report starts with a null "key", so it passes the same null check as a report
        // from the socket link.
        nlohmann::json report = {{"key", nullptr}};
        for (const auto& [name, value] : request.form) {
            // Form values arrive as text. Only passport becomes a number, so comparing it with 0
            // or 1 works whichever road the report took.
            if (name == "passport") {
                report[name] = std::stoi(value);
            } else {
                report[name] = value;
            }
        }
        out.push_back(report);
    }
    return out;
}

}  // namespace

TEST(AgentEndToEnd, ServerListRecordsAreWalkedAndReportedOverTheSocketLink) {
    // This comes before any peer starts: a socket belongs to the namespace it is created in, and
    // child processes inherit it. A failure in here ends the test at once.
    ASSERT_NO_FATAL_FAILURE(test::enter_private_network());

    test::Snmpd snmpd(
        {.addresses = {"127.0.0.20", "127.0.0.21"}, .sys_descr = "Office MFP", .port = 161});
    test::SocketIoPeer socketio({}, 4583);
    test::HttpsPeer counting(false, 8000);
    test::HttpsPeer fallback(false, 443);
    fallback.set_route("/set", {.body = "ok"});
    counting.set_route(
        "/getEqList",
        {.body =
             "127.0.0.20!@#127.0.0.21$$${descr:1.3.6.1.2.1.1.1.0,\"name\":\"1.3.6.1.2.1.1.5.0\"}"});

    test::TempDir home;
    const auto folder = test::prepare_agent_home(home.path());
    // Declared last, so it is destroyed before its home folder and the peers it talks to.
    test::Process agent({VANTORA_AGENT_BINARY}, test::agent_environment(home.path()),
                        home.path() / "agent.log");

    ASSERT_TRUE(test::eventually([&] { return reports(socketio, fallback).size() >= 2; }, 30s))
        << test::read_file(home.path() / "agent.log");
    const auto config = nlohmann::json::parse(test::read_file(folder / "config.json"));
    const auto guid = config["unique_guid"].get<std::string>();
    auto received = reports(socketio, fallback);
    // The wait above accepts two or more reports, and the list is fetched anew afterwards, so a
    // report sent twice fails here.
    ASSERT_EQ(received.size(), 2u);
    std::sort(received.begin(), received.end(), [](auto& a, auto& b) {
        return a["eqIp"].template get<std::string>() < b["eqIp"].template get<std::string>();
    });

    // Only loopback exists here: every lhost is 127.0.0.1 (same first number as the devices).
    const auto& walk = received[0];
    EXPECT_EQ(walk["guid"], guid);
    EXPECT_EQ(walk["lhost"], "127.0.0.1");
    EXPECT_EQ(walk["eqIp"], "127.0.0.20");
    EXPECT_EQ(walk["passport"], 0);
    EXPECT_TRUE(walk["key"].is_null());
    // "data" is a string that itself holds JSON. Comparing its text also pins the member order and
    // the lack of blanks, which a parsed comparison would miss.
    const auto walk_data = walk["data"].get<std::string>();
    EXPECT_TRUE(walk_data.starts_with(
        R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"Office MFP"},)"))
        << walk_data;
    EXPECT_GE(nlohmann::json::parse(walk_data)["eqOids"].size(), 7u);

    // The record with its own OID list is reported with passport 1, where the plain walk has 0.
    const auto& split = received[1];
    EXPECT_EQ(split["guid"], guid);
    EXPECT_EQ(split["lhost"], "127.0.0.1");
    EXPECT_EQ(split["eqIp"], "127.0.0.21");
    EXPECT_EQ(split["passport"], 1);
    // The whole text is compared: just the two listed OIDs, in list order, each with a leading dot
    // that the list did not have.
    EXPECT_EQ(split["data"],
              R"({"eqIp":"127.0.0.21","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"Office MFP"},)"
              R"({"oid":".1.3.6.1.2.1.1.5.0","val":"test-device"}]})");

    // The scan found no usable interface in this namespace; the list was asked for once.
    ASSERT_TRUE(test::eventually([&] {
        return test::read_file(home.path() / "agent.log").find("LAN 스캔 완료, 0 대 발견") !=
               std::string::npos;
    }));
    const auto log = test::read_file(home.path() / "agent.log");
    // A missing first line makes find return npos, the largest value, so the comparison fails then
    // as well.
    EXPECT_LT(log.find("INFO VantoraHelper::equipment::collector: 장비 발견 시작"),
              log.find("INFO VantoraHelper::equipment::scanner: LAN 스캔 완료, 0 대 발견"));
    EXPECT_EQ(counting.requests().size(), 1u);

    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), 0) << log;
}

TEST(AgentEndToEnd, EveryConnectionGoesThroughTheOfficeProxy) {
    ASSERT_NO_FATAL_FAILURE(test::enter_private_network());
    test::TinyproxyPeer proxy("office", "s3cret");
    test::SocketIoPeer socketio({}, 4583);
    test::HttpsPeer counting(false, 8000);
    test::HttpsPeer fallback(false, 443);
    test::HttpsPeer pip(false, 8003);
    fallback.set_route("/set", {.body = "ok"});
    pip.set_route("/pip", {.body = "203.0.113.7\n"});
    // An empty list names no device, but the agent still has to connect to port 8000 to learn
    // that.
    counting.set_route("/getEqList", {.body = ""});
    test::TempDir home;
    const auto folder = test::prepare_agent_home(home.path());
    // The credentials travel inside the URL given to both proxy variables, which is how the
    // password could end up in a log line.
    const auto proxy_url = proxy.url("office:s3cret");
    test::Process agent(
        {VANTORA_AGENT_BINARY},
        test::agent_environment(home.path(), {{"VANTORA_LOG", "VantoraHelper::http=debug,info"},
                                              {"http_proxy", proxy_url},
                                              {"https_proxy", proxy_url}}),
        home.path() / "agent.log");
    // This is a plain character pointer, so each concatenation with a literal below needs a
    // std::string first.
    const auto sio = "127.0.0.1:4583";
    ASSERT_TRUE(test::eventually(
        [&] {
            // One copy of the proxy log serves all the searches of a try. The two counts must be
            // exactly one: a second upgrade or "create" event would keep the condition false until
            // the time runs out.
            const auto log = proxy.log();
            return log.find("CONNECT 127.0.0.1:8000") != std::string::npos &&
                   log.find("CONNECT 127.0.0.1:8003") != std::string::npos &&
                   log.find(std::string("CONNECT ") + sio) != std::string::npos &&
                   socketio.of_type("upgrade").size() == 1 && socketio.events("create").size() == 1;
        },
        30s))
        << proxy.log() << test::read_file(home.path() / "agent.log");
    const auto log = proxy.log();
    // The polling requests are plain HTTP, so the proxy sees them with their full URL. The same
    // address also appears under CONNECT, which the wait above looks for.
    EXPECT_NE(log.find(std::string("GET http://") + sio + "/socket.io/?EIO=4&transport=polling"),
              std::string::npos);
    EXPECT_NE(log.find(std::string("POST http://") + sio + "/socket.io/?EIO=4&transport=polling"),
              std::string::npos);
    // The proxy can log the CONNECT before the request inside the tunnel has reached the peer, so
    // this needs a wait of its own.
    EXPECT_TRUE(test::eventually([&] { return pip.requests().size() == 1; }));
    EXPECT_EQ(counting.requests().size(), 1u);
    agent.signal(SIGTERM);
    const auto status = agent.wait(10s);
    // Read only after the agent has ended, so the password check below also covers what it logs
    // while stopping.
    const auto agent_log = test::read_file(home.path() / "agent.log");
    EXPECT_EQ(status, 0) << agent_log;
    EXPECT_NE(agent_log.find("(프록시 127.0.0.1:" + std::to_string(proxy.port()) + ")"),
              std::string::npos)
        << agent_log;
    EXPECT_EQ(agent_log.find("s3cret"), std::string::npos) << agent_log;
}

// An office whose copiers answer either "public" or only an SNMPv3 user: the credential sets of
// config.json (secrets written inline by the administrator) find and read both on a scanned /24,
// and the secrets leave config.json for secrets.json at start-up without reaching the log.
TEST(AgentEndToEnd, ScanReadsPublicAndV3OnlyDevicesWithTheOfficesSets) {
    ASSERT_NO_FATAL_FAILURE(test::enter_private_network());
    // The copiers live in a network namespace of their own behind a veth pair, on a /24 that only
    // the agent's side scans; every other address of it is silent.
    test::Process devices({"unshare", "-n", "sleep", "600"});
    // The link's text identifies the namespace: two processes share a network namespace when the
    // texts are equal.
    const auto own_net = std::filesystem::read_symlink("/proc/self/ns/net");
    const auto net = "/proc/" + std::to_string(devices.pid()) + "/ns/net";
    // unshare starts in the test's namespace and switches a moment later. Going on too early would
    // put vh1 on the agent's side. The error_code overload turns an unreadable link into another
    // try instead of an exception.
    ASSERT_TRUE(test::eventually([&] {
        std::error_code ec;
        const auto theirs = std::filesystem::read_symlink(net, ec);
        return !ec && theirs != own_net;
    }));
    ASSERT_EQ(
        std::system(("ip link add vh0 type veth peer name vh1 netns " +
                     std::to_string(devices.pid()) +
                     " && ip addr add 10.88.0.1/24 dev vh0 && ip link set vh0 up && "
                     "nsenter --net=" +
                     net +
                     " sh -c 'ip link set lo up && ip link set vh1 up && "
                     "ip addr add 10.88.0.20/24 dev vh1 && ip addr add 10.88.0.30/24 dev vh1'")
                        .c_str()),
        0);
    const std::vector<std::string> in_devices{"nsenter", "--net=" + net, "--"};
    test::Snmpd public_device({.addresses = {"10.88.0.20"},
                               .sys_descr = "Public MFP",
                               .port = 161,
                               .command_prefix = in_devices});
    // The user is admitted at level priv, so reading this device takes both the authentication and
    // the privacy password.
    test::Snmpd v3_device({.addresses = {"10.88.0.30"},
                           .port = 161,
                           .config = "sysDescr Secure MFP\n"
                                     "rouser -s usm officev3 priv\n"
                                     "createUser officev3 SHA-256 \"office-auth-1\" AES "
                                     "\"office-priv-1\"\n",
                           .command_prefix = in_devices});
    test::SocketIoPeer socketio({}, 4583);
    test::HttpsPeer counting(false, 8000);
    test::HttpsPeer fallback(false, 443);
    fallback.set_route("/set", {.body = "ok"});
    // With no record in the list, both devices can only be found by the scan.
    counting.set_route("/getEqList", {.body = ""});

    test::TempDir home;
    const auto folder = test::prepare_agent_home(home.path());
    test::write_file(folder / "config.json", R"({
  "unique_guid": "3b0c5b6e-0f4e-4a53-9a57-1f6a2e4c9d10",
  "ftp_info": {"username": "anonymous", "port": "21", "path": ""},
  "cloud_ftp_info": {"username": "", "port": "", "path": ""},
  "background_image_url": "",
  "user_key": "",
  "snmp_credentials": [
    {"name": "사무실", "version": "v2c", "community": "public"},
    {"name": "보안 복사기", "version": "v3", "user": "officev3", "auth_protocol": "SHA-256",
     "auth_password": "office-auth-1", "privacy_protocol": "AES",
     "privacy_password": "office-priv-1", "networks": ["10.88.0.16/28"]}
  ]
})");
    const auto env = test::agent_environment(home.path());
    test::Process agent({VANTORA_AGENT_BINARY, "--headless"}, env, home.path() / "agent.log");

    ASSERT_TRUE(test::eventually([&] { return reports(socketio, fallback).size() >= 2; }, 60s))
        << test::read_file(home.path() / "agent.log");
    // A set, because a later poll may report a device again: what counts is which devices were
    // read, not how often.
    std::set<std::string> read;
    for (const auto& report : reports(socketio, fallback)) {
        read.insert(report["eqIp"].get<std::string>());
        EXPECT_EQ(report["lhost"], "10.88.0.1");
    }
    EXPECT_EQ(read, (std::set<std::string>{"10.88.0.20", "10.88.0.30"}));

    // A second process with the same environment, and so the same home, run while the agent is
    // still up.
    test::Process status({VANTORA_AGENT_BINARY, "--status"}, env, home.path() / "status.txt");
    EXPECT_EQ(status.wait(20s), 0);
    const auto status_text = test::read_file(home.path() / "status.txt");
    EXPECT_NE(status_text.find("(인증 정보 '보안 복사기')"), std::string::npos) << status_text;
    EXPECT_NE(status_text.find("(인증 정보 '사무실')"), std::string::npos) << status_text;

    test::Process check({VANTORA_AGENT_BINARY, "--check", "10.88.0.30"}, env,
                        home.path() / "check.txt");
    check.wait(30s);
    const auto check_text = test::read_file(home.path() / "check.txt");
    EXPECT_NE(check_text.find("sysDescr \"Secure MFP\""), std::string::npos) << check_text;
    EXPECT_NE(check_text.find("인증 정보 '보안 복사기', SNMPv3 authPriv"), std::string::npos)
        << check_text;

    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), 0);
    const auto config = test::read_file(folder / "config.json");
    const auto log = test::read_file(home.path() / "agent.log");
    // "public" is searched with its quotes, the way it would stand as a JSON value, since the bare
    // word could occur in ordinary text.
    for (const auto& secret : {"office-auth-1", "office-priv-1", "\"public\""}) {
        EXPECT_EQ(config.find(secret), std::string::npos) << secret << " in " << config;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
        EXPECT_EQ(status_text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(check_text.find(secret), std::string::npos) << secret;
    }
    // The credential set itself stays in config.json under its name; its passwords are now found
    // in secrets.json instead.
    EXPECT_NE(config.find("\"보안 복사기\""), std::string::npos) << config;
    EXPECT_NE(test::read_file(folder / "secrets.json").find("office-priv-1"), std::string::npos);
    EXPECT_NE(log.find("비밀번호 저장소로 옮기고"), std::string::npos) << log;
}
