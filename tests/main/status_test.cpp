// --status and --check end to end: the agent binary as the system unit starts it (a user of its
// own, HOME in its state folder, TMPDIR in the runtime folder /run/vantora-helper) and the
// commands beside it, with the service's real test peers. The test process moves into network
// and mount namespaces of its own: only loopback exists, and /run is a private tmpfs, so the
// unit's runtime folder can be made without touching the machine's.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "agent_config.hpp"
#include "https_peer.hpp"
#include "private_network.hpp"
#include "snmpd.hpp"
#include "socketio_peer.hpp"
#include "support.hpp"
#include "tinyproxy_peer.hpp"

using namespace std::chrono_literals;
using namespace vantora;
namespace fs = std::filesystem;

namespace {

constexpr unsigned k_unit_uid = 61234;  // in systemd's range for dynamic users
constexpr unsigned k_nobody = 65534;
const fs::path k_runtime_folder = "/run/vantora-helper";
// What the agent must never hand out.
constexpr std::string_view k_ftp_password = "s3cret pass";
constexpr std::string_view k_user_key = "uk-SECRET-7731";
constexpr std::string_view k_proxy_password = "pw-SECRET-9";

void enter_private_run_folder() {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    // As systemd makes RuntimeDirectory= with the unit's RuntimeDirectoryMode=0700: owned by the
    // unit's user, private to it.
    fs::create_directory(k_runtime_folder);
    ASSERT_EQ(::chmod(k_runtime_folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(k_runtime_folder.c_str(), k_unit_uid, k_unit_uid), 0);
}

// The agent binary as a command: as `uid` when given, with `env` added to this process's own.
test::Ran run_command(std::vector<std::string> args, std::map<std::string, std::string> env,
                      std::optional<unsigned> uid = std::nullopt) {
    std::vector<std::string> argv;
    if (uid) {
        argv = {"setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid),
                "--clear-groups"};
    }
    for (auto& a : test::without_display(VANTORA_AGENT_BINARY, std::move(args))) {
        argv.push_back(std::move(a));
    }
    return test::run_apart(argv, env);
}

void expect_no_secret(const std::string& text) {
    for (const auto secret : {k_ftp_password, k_user_key, k_proxy_password}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "secret in: " << text;
    }
}

// The agent's configuration: the local FTP server on `ftp_port`, its password only in
// secrets.json, a user key that must never leave the agent.
void write_agent_settings(const fs::path& home, unsigned short ftp_port) {
    const auto folder = test::prepare_agent_home(home);
    test::write_agent_config(
        folder,
        {.scans = home / "scans", .ftp_port = ftp_port, .user_key = std::string(k_user_key)});
    test::write_agent_secret(folder, k_ftp_password);
}

// The service's peers on their fixed ports, as in the equipment end-to-end test.
struct ServicePeers {
    std::optional<test::Snmpd> snmpd{
        test::SnmpdOptions{.addresses = {"127.0.0.20"}, .sys_descr = "Office MFP", .port = 161}};
    std::optional<test::SocketIoPeer> socketio{std::in_place, test::PeerEnv{}, 4583};
    test::HttpsPeer counting{false, 8000};
    test::HttpsPeer fallback{false, 443};
    test::HttpsPeer public_ip{false, 8003};
    ServicePeers() {
        counting.set_route("/getEqList", {.body = "127.0.0.20"});
        fallback.set_route("/set", {.body = "ok"});
        public_ip.set_route("/pip", {.body = "203.0.113.7"});
    }
};

nlohmann::json status_json(const std::map<std::string, std::string>& env) {
    const auto ran = run_command({"--status", "--system", "--json"}, env);
    if (ran.status != 0) {
        return nullptr;
    }
    return nlohmann::json::parse(ran.out, nullptr, false);
}

const nlohmann::json* device(const nlohmann::json& status, std::string_view address) {
    if (!status.is_object() || !status["discovery"].is_object()) {
        return nullptr;
    }
    for (const auto& d : status["discovery"]["devices"]) {
        if (d["address"] == address) {
            return &d;
        }
    }
    return nullptr;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(Status, SystemUnitAgentTellsWhatItSeesToRootAndRefusesOtherUsers) {
    test::enter_private_network();
    enter_private_run_folder();
    ServicePeers peers;

    // The unit's state folder, owned by its user; the test CA readable by it.
    test::TempDir state;
    const auto home = state.path() / "vantora-helper";
    const unsigned short ftp_port = test::free_port();
    write_agent_settings(home, ftp_port);
    fs::copy_file(test::HttpsPeer::ca_file(), home / "ca.pem");
    ASSERT_EQ(std::system(("chown -R " + std::to_string(k_unit_uid) + ":" +
                           std::to_string(k_unit_uid) + " '" + home.string() + "'")
                              .c_str()),
              0);
    ::chmod(state.path().c_str(), 0755);

    // ExecStart and Environment= of packaging/vantora-helper.service.
    // The FTP server's DEBUG lines name each upload: the log's escaping is checked on them.
    auto unit_env = test::agent_environment(
        home, {{"TMPDIR", k_runtime_folder.string()},
               {"RUNTIME_DIRECTORY", k_runtime_folder.string()},
               {test::k_account_home, ""},
               {"SSL_CERT_FILE", (home / "ca.pem").string()},
               {"VANTORA_LOG", "VantoraHelper::ftp=debug,VantoraHelper=info,warn"}});
    std::vector<std::string> argv{"setpriv",
                                  "--reuid=" + std::to_string(k_unit_uid),
                                  "--regid=" + std::to_string(k_unit_uid),
                                  "--clear-groups",
                                  "env",
                                  "-u",
                                  "DISPLAY",
                                  VANTORA_AGENT_BINARY,
                                  "--headless"};
    test::Process agent(argv, unit_env, state.path() / "stderr.log");
    const auto log = [&] { return test::read_file(state.path() / "stderr.log"); };

    // Root asks as `sudo vantora-helper --status --system` does.
    const std::map<std::string, std::string> root_env{{"NO_COLOR", "1"}};
    nlohmann::json status;
    ASSERT_TRUE(test::eventually(
        [&] {
            status = status_json(root_env);
            const auto* mfp = device(status, "127.0.0.20");
            return mfp && (*mfp)["read_at"].is_string() && status["link"]["connected"] == true &&
                   status["link"]["transport"] == "websocket" &&
                   // The first reading goes over the link, or by the HTTPS form when it was
                   // made before the link's first connection (a loaded machine).
                   status["link"]["reports"]["sent"].get<int>() +
                           status["link"]["reports"]["sent_fallback"].get<int>() >=
                       1 &&
                   status["ftp"]["local"]["listening"] == true;
        },
        60s))
        << status.dump(2) << log();
    EXPECT_EQ(status["agent"]["mode"], "headless");
    EXPECT_EQ(status["agent"]["pid"], agent.pid());  // setpriv and env exec the agent in place
    EXPECT_EQ(status["agent"]["config_folder"],
              (home / ".config/kr.vantora.VantoraHelper").string());
    EXPECT_EQ(status["agent"]["log_file"],
              (home / ".local/state/kr.vantora.VantoraHelper/agent.log").string());
    const auto& mfp = *device(status, "127.0.0.20");
    EXPECT_EQ(mfp["name"], "test-device");  // sysName before sysDescr
    EXPECT_EQ(mfp["named_by"], "list");
    EXPECT_EQ(mfp["local_address"], "127.0.0.1");
    EXPECT_EQ(mfp["ok"], true);
    EXPECT_EQ(status["link"]["proxy"], nullptr);

    // An upload by an MFP, as curl makes it.
    test::write_file(state.path() / "page.pdf", "%PDF-1.4 scan");
    const std::string upload = "curl -sS --max-time 20 -T '" +
                               (state.path() / "page.pdf").string() +
                               "' -u 'scanner:" + std::string(k_ftp_password) +
                               "' ftp://127.0.0.1:" + std::to_string(ftp_port) + "/page.pdf";
    ASSERT_EQ(std::system(upload.c_str()), 0);

    const auto text = run_command({"--status", "--system"}, root_env);
    ASSERT_EQ(text.status, 0) << text.err;
    std::cout << text.out;  // the screen a technician sees, in the test's log
    for (const std::string& part : std::vector<std::string>{
             "Vantora Helper 1.0.6 — 실행 중 (창 없이 (headless), pid ",
             "연결됨 — WebSocket, 직접 연결",
             "127.0.0.20      test-device  [목록] 로컬 주소 127.0.0.1", "✓ 마지막 읽기",
             "서버 장비 목록 장비 1개", "파일 수신 — 로컬 FTP 서버",
             "포트 " + std::to_string(ftp_port) + " 에서 수신 중", "받음 1 · 거부 0 · 실패 0",
             "마지막 업로드  /page.pdf (13 바이트)", "보낸 곳 127.0.0.1", "agent.log"}) {
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
    }
    expect_no_secret(text.out);
    expect_no_secret(status_json(root_env).dump());

    // An upload whose name would clear the technician's screen and retitle the window (curl
    // refuses control bytes in a path; Python's ftplib sends them): shown escaped, also to root.
    const std::string hostile_upload =
        "import ftplib, io\n"
        "f = ftplib.FTP()\n"
        "f.connect('127.0.0.1', " +
        std::to_string(ftp_port) +
        ", timeout=20)\n"
        "f.login('scanner', '" +
        std::string(k_ftp_password) +
        "')\n"
        "f.storbinary('STOR scan\\x1b[2J\\x1b]0;owned\\x07\\u009b.pdf', io.BytesIO(b'%PDF'))\n"
        "f.quit()\n";
    test::Process python({"python3", "-c", hostile_upload}, {}, state.path() / "python.log");
    ASSERT_EQ(python.wait(30s), 0) << test::read_file(state.path() / "python.log");
    const auto hostile = run_command({"--status", "--system"}, root_env);
    ASSERT_EQ(hostile.status, 0) << hostile.err;
    EXPECT_NE(
        hostile.out.find("마지막 업로드  /scan\\x1b[2J\\x1b]0;owned\\x07\\u{9b}.pdf (4 바이트)"),
        std::string::npos)
        << hostile.out;
    EXPECT_EQ(std::find_if(hostile.out.begin(), hostile.out.end(),
                           [](unsigned char c) { return c < 0x20 && c != '\n'; }),
              hostile.out.end())
        << hostile.out;
    // The JSON output holds the same name as JSON escapes, the C1 control (CSI) included.
    const auto hostile_json = run_command({"--status", "--system", "--json"}, root_env);
    ASSERT_EQ(hostile_json.status, 0) << hostile_json.err;
    EXPECT_NE(hostile_json.out.find(R"(scan\u001b[2J\u001b]0;owned\u0007\u009b.pdf)"),
              std::string::npos)
        << hostile_json.out;
    EXPECT_EQ(hostile_json.out.find("\xc2\x9b"), std::string::npos) << hostile_json.out;

    // The checks run inside the agent, which holds the FTP port itself.
    const auto checked = run_command({"--check", "--system", "127.0.0.20"}, root_env);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    std::cout << checked.out;
    EXPECT_NE(checked.out.find("에이전트 안에서"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("이 사용자의 에이전트가 FTP 서버로 듣고 있습니다"),
              std::string::npos)
        << checked.out;
    expect_no_secret(checked.out);

    // Another user cannot even reach the socket in the unit's private folder; and should the
    // folder and the socket file be opened up, the agent still refuses it. Its own user is not.
    const auto stopped = run_command({"--status", "--system"}, root_env, k_nobody);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    ASSERT_EQ(::chmod(k_runtime_folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((k_runtime_folder / "kr.vantorahelper.agent.sock").c_str(), 0666), 0);
    const auto other = run_command({"--status", "--system"}, root_env, k_nobody);
    ASSERT_EQ(::chmod(k_runtime_folder.c_str(), 0700), 0);
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out, "");
    EXPECT_NE(other.err.find("거절"), std::string::npos) << other.err;
    EXPECT_NE(log().find("다른 사용자(uid 65534)의 제어 요청 거부"), std::string::npos) << log();
    const auto own =
        run_command({"--status"}, {{"RUNTIME_DIRECTORY", k_runtime_folder.string()}}, k_unit_uid);
    EXPECT_EQ(own.status, 0) << own.err;

    // The socket server goes away: the link tells the failure and when it tries again.
    peers.socketio.reset();
    ASSERT_TRUE(test::eventually(
        [&] {
            status = status_json(root_env);
            return status.is_object() && status["link"]["connected"] == false &&
                   status["link"]["last_failure"].is_string() &&
                   status["link"]["next_attempt"].is_string();
        },
        30s))
        << status.dump(2);
    const auto broken = run_command({"--status", "--system"}, root_env);
    std::cout << broken.out;
    EXPECT_NE(broken.out.find("연결 안 됨 — 직접 연결"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("마지막 실패"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("다음 시도"), std::string::npos) << broken.out;

    // The log file beside the journal's copy holds the same lines, no secret among them.
    const auto file = test::read_file(home / ".local/state/kr.vantora.VantoraHelper/agent.log");
    EXPECT_NE(file.find("Vantora Mac Agent v1.0.6 시작"), std::string::npos);
    expect_no_secret(file);
    expect_no_secret(log());
    EXPECT_NE(file.find("업로드 완료: /scan\\x1b[2J\\x1b]0;owned\\x07\\u{9b}.pdf (127.0.0.1"),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find('\x1b'), std::string::npos) << file;
    EXPECT_EQ(log().find('\x1b'), std::string::npos) << log();

    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(15s), 0) << log();
    const auto gone = run_command({"--status", "--system"}, root_env);
    EXPECT_EQ(gone.status, 3);
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(lines_of(gone.err).size(), 1U) << gone.err;
}

TEST(Check, WithoutAnAgentTheCommandChecksEveryPathItself) {
    test::enter_private_network();
    test::TempDir home;
    test::prepare_agent_home(home.path());
    const auto env = test::agent_environment(home.path());

    struct Case {
        std::string stop;         // the peer stopped first ("" none)
        std::string failing;      // the one line that must fail ("" none)
        std::string detail_part;  // in that line
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"socketio", "Socket.IO 서버", "127.0.0.1:4583 TCP 연결 실패: 연결 거부"},
        {"snmpd", "SNMP 장비", "응답 없음"},
        {"ftp", "로컬 FTP 포트", "다른 프로그램이 쓰고 있습니다: python3 (pid "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stopped: " + c.stop);
        ServicePeers peers;
        if (c.stop == "socketio") {
            peers.socketio.reset();
        } else if (c.stop == "snmpd") {
            peers.snmpd.reset();
        }
        std::optional<test::Process> holder;
        if (c.stop == "ftp") {
            // Another program on the agent's FTP port (2121 unless configured otherwise).
            holder.emplace(
                std::vector<std::string>{
                    "python3", "-c",
                    "import socket,time\ns=socket.socket()\ns.bind(('0.0.0.0',2121))\ns.listen()\n"
                    "print('up',flush=True)\ntime.sleep(60)"},
                std::map<std::string, std::string>{}, home.path() / "holder.log");
            ASSERT_TRUE(test::eventually(
                [&] { return test::read_file(home.path() / "holder.log") == "up\n"; }));
        }
        const auto ran = run_command({"--check", "127.0.0.20"}, env);
        EXPECT_EQ(ran.status, c.failing.empty() ? 0 : 1) << ran.out << ran.err;
        std::cout << ran.out;
        const auto lines = lines_of(ran.out);
        ASSERT_EQ(lines.size(), 10U) << ran.out;  // heading, 8 checks, outcome
        EXPECT_EQ(lines.front(), "점검 (실행 중인 에이전트 없음 — 이 명령이 직접)");
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            const bool fails = !c.failing.empty() && lines[i].starts_with("✗ " + c.failing);
            if (fails) {
                EXPECT_NE(lines[i].find(c.detail_part), std::string::npos) << lines[i];
            } else {
                EXPECT_TRUE(lines[i].starts_with("✓ ")) << lines[i];
            }
        }
        EXPECT_EQ(lines.back(),
                  c.failing.empty() ? "결과: 8개 중 8개 통과" : "결과: 8개 중 7개 통과");
    }

    // Through the office's proxy, with an account: every HTTP path names the proxy, never the
    // password; the JSON form says the same.
    ServicePeers peers;
    test::TinyproxyPeer proxy("tech", std::string(k_proxy_password));
    auto proxied = env;
    const auto url = proxy.url("tech:" + std::string(k_proxy_password));
    proxied["http_proxy"] = url;
    proxied["https_proxy"] = url;
    proxied["no_proxy"] = "";
    const auto ran = run_command({"--check", "--json", "127.0.0.20"}, proxied);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    std::cout << ran.out;
    const auto json = nlohmann::json::parse(ran.out);
    EXPECT_EQ(json["passed"], true);
    EXPECT_EQ(json["ran_in"], "command");
    const auto via = "프록시 127.0.0.1:" + std::to_string(proxy.port()) + " 경유";
    int proxied_lines = 0;
    for (const auto& check : json["checks"]) {
        proxied_lines += check["detail"].get<std::string>().find(via) != std::string::npos;
    }
    EXPECT_EQ(proxied_lines, 5) << ran.out;  // four HTTPS endpoints and the Socket.IO handshake
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:8000"), std::string::npos) << proxy.log();
    expect_no_secret(ran.out);
}
