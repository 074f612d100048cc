// A DNS server that never answers must hold up neither `--check` nor the agent's link. The test
// process moves into namespaces of its own where the only nameserver is silent
// (test::DnsBlackHole: each lookup of a name stays pending for minutes), and the running agent's
// CloudFTP web host is a name that needs DNS, while its Socket.IO host stays 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent_command.hpp"
#include "agent_config.hpp"
#include "dns_black_hole.hpp"
#include "socketio_peer.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;

namespace {

constexpr std::string_view k_silent_host = "cloudftp.blackhole.test";

const nlohmann::json* check_line(const nlohmann::json& answer, std::string_view name) {
    if (!answer.is_object() || !answer["checks"].is_array()) {
        return nullptr;
    }
    for (const auto& line : answer["checks"]) {
        if (line["name"] == name) {
            return &line;
        }
    }
    return nullptr;
}

}  // namespace

TEST(NameLookup, ASilentDnsServerHoldsUpNeitherTheChecksNorTheLink) {
    test::DnsBlackHole dns;
    std::optional<test::SocketIoPeer> socketio(std::in_place, test::PeerEnv{}, 4583);

    test::TempDir home;
    const auto folder = test::prepare_agent_home(home.path());
    auto hosts = nlohmann::json::parse(test::read_file(folder / "hosts.json"));
    hosts["cloudftp_web"] = k_silent_host;  // the local FTP mode never asks for it
    test::write_file(folder / "hosts.json", hosts.dump());
    test::write_agent_config(folder,
                             {.scans = home.path() / "scans", .ftp_port = test::free_port()});
    test::write_agent_secret(folder, "s3cret pass");
    const auto env = test::agent_environment(home.path());
    test::Process agent(test::agent_argv({"--headless"}), env, home.path() / "agent.log");
    const auto log = [&] { return test::read_file(home.path() / "agent.log"); };
    ASSERT_TRUE(test::eventually([&] { return !socketio->events("create").empty(); }, 30s))
        << log();

    // The checks come back within the command's own limit, the silent host's line saying that
    // its name lookup timed out and the Socket.IO handshake's line passing beside it.
    // (Failures here do not end the test, so that the link's part below is seen too.)
    const auto checked = test::run_apart(test::agent_argv({"--check", "--json"}), env);
    std::cout << checked.out;
    EXPECT_EQ(checked.status, 1) << checked.out << checked.err << log();
    const auto answer = nlohmann::json::parse(checked.out, nullptr, false);
    const auto* cloud = check_line(answer, "CloudFTP 웹 서버");
    const auto* handshake = check_line(answer, "Socket.IO 서버");
    if (cloud == nullptr || handshake == nullptr) {
        ADD_FAILURE() << "no answer with both lines: " << checked.out << checked.err;
    } else {
        EXPECT_EQ((*cloud)["ok"], false);
        EXPECT_NE((*cloud)["detail"].get<std::string>().find(std::string(k_silent_host) +
                                                             " 이름 풀이 시간 초과"),
                  std::string::npos)
            << cloud->dump();
        EXPECT_EQ((*handshake)["ok"], true) << handshake->dump();
    }
    EXPECT_TRUE(dns.asked_for("blackhole")) << "the silent server was never asked";

    // The lookup is still pending at the silent server (for minutes): the link, which lost its
    // server, connects again to a new one meanwhile.
    socketio->kill();
    socketio.emplace(test::PeerEnv{}, 4583);
    EXPECT_TRUE(test::eventually([&] { return !socketio->events("create").empty(); }, 30s))
        << log();

    // The agent quits as usual, the lookup still pending.
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(15s), 0) << log();
}
