// Quitting the agent binary: in every FTP mode (idle, local FTP idle and mid-upload, CloudFTP
// account request under way, account ready, polling idle and mid-download), under a keyring
// prompt nobody answers, on a second SIGTERM while it quits, and on SIGTERM at any moment of
// start-up. Every case must end with "종료" and status 0. The test process moves into a network
// namespace of its own first (only loopback exists there), so the agent, its FTP server, curl and
// the CloudFTP stand-in meet on 127.0.0.1 and nothing can reach beyond it. The window needs an X
// server: run_window_tests.sh provides a private Xvfb.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "agent_config.hpp"
#include "https_peer.hpp"
#include "private_network.hpp"
#include "support.hpp"
#include "x11_windows.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr auto k_ftp_port = 2121;

class AgentQuit : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::enter_private_network(); }

    void SetUp() override { test::prepare_agent_home(home.path()); }

    fs::path folder() const { return home.path() / ".config" / "kr.vantora.VantoraHelper"; }
    fs::path scans() const { return home.path() / "scans"; }

    /// A configuration in the given FTP mode (the flags the previous run left behind), its keys
    /// sorted.
    void configure(bool local, bool cloud) const {
        const json c = test::agent_config({.guid = "9e3c1f7a-2d4b-4e6f-8a1c-3b5d7f9e1a2c",
                                           .ftp_user = "scan",
                                           .ftp_password = "scan-pass",
                                           .ftp_info_port = std::to_string(k_ftp_port),
                                           .scans = scans(),
                                           .cloud_scans = home.path() / "cloud",
                                           .ftp_server = local,
                                           .ftp_port = k_ftp_port,
                                           .cloud_ftp = cloud});
        test::write_file(folder() / "config.json", c.dump(2));
    }

    /// The agent without a session bus, or on `bus`.
    std::unique_ptr<test::Process> start(const std::string& log_name,
                                         const std::string& bus = "disabled:") const {
        return std::make_unique<test::Process>(
            std::vector<std::string>{VANTORA_AGENT_BINARY},
            test::agent_environment(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus}}),
            home.path() / log_name);
    }

    std::string log(const std::string& log_name) const {
        return test::read_file(home.path() / log_name);
    }
    bool logged(const std::string& log_name, const std::string& text,
                std::chrono::milliseconds limit = 20s) const {
        return test::eventually([&] { return log(log_name).find(text) != std::string::npos; },
                                limit);
    }
    /// The quit every case ends with: status 0 and "종료" as the last line.
    void expect_clean_end(test::Process& agent, const std::string& log_name) const {
        EXPECT_EQ(agent.wait(10s), 0) << log(log_name);
        const auto text = log(log_name);
        EXPECT_NE(text.find("  INFO VantoraHelper: 종료\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("invalid pointer"), std::string::npos) << text;
    }

    /// The agent's main window once it is shown.
    Window shown_window(test::X11Windows& x, const test::Process& agent,
                        const std::string& log_name) const {
        std::optional<Window> w;
        EXPECT_TRUE(test::eventually([&] {
            return (w = x.main_window(agent.pid())).has_value() && x.viewable(*w);
        })) << log(log_name);
        return w.value_or(None);
    }

    test::TempDir home;
};

/// Whether a request for `path` has reached `web`.
bool requested(const test::HttpsPeer& web, const std::string& path) {
    for (const auto& request : web.requests()) {
        if (request.path == path) {
            return true;
        }
    }
    return false;
}

// The agent's own FTP server, with an upload that runs until the agent goes away.
std::unique_ptr<test::Process> slow_upload(const fs::path& work) {
    test::write_file(work / "big.pdf", std::string(4 << 20, 'p'));
    return std::make_unique<test::Process>(
        std::vector<std::string>{
            "curl", "-sS", "--limit-rate", "64k", "-T", (work / "big.pdf").string(),
            "ftp://scan:scan-pass@127.0.0.1:" + std::to_string(k_ftp_port) + "/big.pdf"},
        std::map<std::string, std::string>{}, work / "curl.log");
}

}  // namespace

TEST_F(AgentQuit, QuitsIdle) {
    configure(false, false);
    auto agent = start("a.log");
    ASSERT_TRUE(logged("a.log", "메뉴바 아이콘 생성 완료") || logged("a.log", "LAN 스캔 완료"));
    agent->signal(SIGTERM);
    expect_clean_end(*agent, "a.log");
}

TEST_F(AgentQuit, QuitsWithTheLocalFtpServerIdleAndMidUpload) {
    for (const bool uploading : {false, true}) {
        SCOPED_TRACE(uploading ? "mid-upload" : "idle");
        const std::string name = uploading ? "upload.log" : "idle.log";
        configure(true, false);
        auto agent = start(name);
        ASSERT_TRUE(logged(name, "로컬 FTP 서버 시작됨 (enabled=true 저장)")) << log(name);
        std::unique_ptr<test::Process> upload;
        if (uploading) {
            upload = slow_upload(home.path());
            // Bytes are arriving: an upload goes to a hidden file until it is complete.
            ASSERT_TRUE(test::eventually([&] {
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(scans(), ec)) {
                    if (entry.path().filename().string().starts_with(".vantora-upload-") &&
                        entry.file_size(ec) > 0) {
                        return true;
                    }
                }
                return false;
            })) << log(name);
        }
        agent->signal(SIGTERM);
        expect_clean_end(*agent, name);
        // The cut-off upload is never published under its name.
        EXPECT_FALSE(fs::exists(scans() / "big.pdf"));
    }
}

TEST_F(AgentQuit, QuitsInEveryCloudFtpMode) {
    test::HttpsPeer web(false, 443);
    struct Case {
        const char* what;
        std::chrono::milliseconds account_delay;
        std::string list;
        std::string waits_for;
    };
    const std::vector<Case> cases = {
        {"account request under way", 30s, "", "이전 세션 CloudFTP 자동 복귀 시도"},
        {"polling, nothing to fetch", 0ms, "", "CloudFTP 폴링 시작"},
        {"polling, mid-download", 0ms, "scan01.pdf", "CloudFTP 폴링 시작"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        web.set_route("/createHelperFTPUser",
                      {.body = "cloud-user:::cloud-pass", .delay = c.account_delay});
        web.set_route("/getFileList", {.body = c.list});
        web.set_route("/getFile", {.body = std::string(256 << 10, 'c'),
                                   .content_type = "application/octet-stream",
                                   .chunked_delay = 200ms,
                                   .chunk_size = 1024});
        const auto before = web.requests().size();
        configure(false, true);
        const std::string name = std::string(c.what) + ".log";
        auto agent = start(name);
        ASSERT_TRUE(logged(name, c.waits_for)) << log(name);
        if (!c.list.empty()) {
            ASSERT_TRUE(test::eventually([&] {
                for (std::size_t i = before; i < web.requests().size(); ++i) {
                    if (web.requests()[i].path == "/getFile") {
                        return true;
                    }
                }
                return false;
            })) << log(name);
        }
        agent->signal(SIGTERM);
        expect_clean_end(*agent, name);
    }
}

// CloudReady is reached only from the window: the FTP page's "Use Cloud FTP Service" box asks
// for an account, and polling waits for its own button. Clicked with xdotool where the pages
// draw them in the Idle state (the pages' own tests check that layout).
TEST_F(AgentQuit, QuitsWithACloudAccountReadyFromTheWindow) {
    test::HttpsPeer web(false, 443);
    web.set_route("/createHelperFTPUser", {.body = "cloud-user:::cloud-pass"});
    configure(false, false);
    const std::string name = "ready.log";
    auto agent = start(name);
    test::X11Windows x;
    ASSERT_NE(x.display(), nullptr) << "no X server (run through run_window_tests.sh)";
    const Window w = shown_window(x, *agent, name);
    ASSERT_NE(w, None);
    const auto click = [&](int px, int py) {
        std::system(("xdotool mousemove --window " + std::to_string(w) + " " + std::to_string(px) +
                     " " + std::to_string(py) + " sleep 0.2 click 1")
                        .c_str());
    };
    const auto asked = [&] { return requested(web, "/createHelperFTPUser"); };
    // A click that lands before the first frames are drawn does nothing: click again until the
    // box is ticked (once ticked, it is never clicked again).
    for (int attempt = 0; attempt < 10 && !asked(); ++attempt) {
        click(199, 239);  // the home page's FTP picture (on the FTP page: a text field)
        std::this_thread::sleep_for(400ms);
        click(60, 410);  // "Use Cloud FTP Service"
        (void)test::eventually(asked, 2s);
    }
    ASSERT_TRUE(asked()) << log(name);
    ASSERT_TRUE(test::eventually([&] {
        return test::read_file(folder() / "config.json").find("cloud-user") != std::string::npos;
    })) << log(name);
    std::this_thread::sleep_for(300ms);
    agent->signal(SIGTERM);
    expect_clean_end(*agent, name);
    EXPECT_EQ(log(name).find("CloudFTP 폴링 시작"), std::string::npos) << "not CloudReady";
}

// Supervisors (and `timeout`) send SIGTERM to the process and to its group: the second one
// arrives while the agent is already quitting and must not end it any other way.
TEST_F(AgentQuit, SecondSigtermWhileQuittingIsIgnored) {
    configure(true, false);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "twice" + std::to_string(round) + ".log";
        auto agent = start(name);
        ASSERT_TRUE(logged(name, "로컬 FTP 서버 시작됨 (enabled=true 저장)")) << log(name);
        agent->signal(SIGTERM);
        agent->signal(SIGTERM);
        expect_clean_end(*agent, name);
    }
}

// A quit signal at any moment of start-up ends the agent within 2 s, with "종료" and status 0.
// The start line is written right after the handler is installed; the offsets after it reach
// the runtime, the configuration, the tasks and the window's creation.
TEST_F(AgentQuit, SigtermDuringStartUpEndsTheAgentWithinTwoSeconds) {
    configure(true, false);
    for (const auto after : {0ms, 20ms, 60ms, 150ms, 400ms}) {
        SCOPED_TRACE(after.count());
        const std::string name = "early" + std::to_string(after.count()) + ".log";
        auto agent = start(name);
        ASSERT_TRUE(test::eventually(
            [&] { return log(name).find("v1.0.6 시작") != std::string::npos; }, 20s));
        std::this_thread::sleep_for(after);
        const auto sent = std::chrono::steady_clock::now();
        agent->signal(SIGTERM);
        EXPECT_EQ(agent->wait(10s), 0) << log(name);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << log(name);
        EXPECT_NE(log(name).find("INFO VantoraHelper: 종료"), std::string::npos) << log(name);
    }
}

// A start-up that stalls (here: a configuration file that is a FIFO nobody writes) still ends
// on SIGTERM within 2 s.
TEST_F(AgentQuit, SigtermEndsAStalledStartUp) {
    fs::remove(folder() / "config.json");
    ASSERT_EQ(::mkfifo((folder() / "config.json").c_str(), 0600), 0);
    auto agent = start("stalled.log");
    ASSERT_TRUE(logged("stalled.log", "v1.0.6 시작"));
    std::this_thread::sleep_for(500ms);
    const auto sent = std::chrono::steady_clock::now();
    agent->signal(SIGTERM);
    const int status = agent->wait(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    // Refusing the FIFO with a start-up error is as good as quitting: never a hang or a kill.
    EXPECT_TRUE(status == 0 || status == 1) << status << log("stalled.log");
    if (status == 0) {
        EXPECT_NE(log("stalled.log").find("INFO VantoraHelper: 종료"), std::string::npos);
    }
}

// A desktop whose Secret Service asks the user to unlock the keyring, and nobody answers (run
// through run_with_prompting_keyring.sh, as ctest's agent_quit_keyring_prompt does). CloudFTP
// gets its account and polls while the password waits in memory, the window still answers the
// desktop, and SIGTERM still ends the agent within 2 s.
TEST_F(AgentQuit, KeyringPromptNobodyAnswers) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (std::getenv("VANTORA_PROMPTING_KEYRING") == nullptr || bus == nullptr) {
        GTEST_SKIP() << "needs the keyring of run_with_prompting_keyring.sh";
    }
    test::HttpsPeer web(false, 443);
    web.set_route("/createHelperFTPUser", {.body = "cloud-user:::cloud-pass"});
    web.set_route("/getFileList", {.body = ""});
    configure(false, true);
    const std::string name = "keyring.log";
    auto agent = start(name, bus);

    ASSERT_TRUE(logged(name, "CloudFTP 폴링 시작")) << log(name);
    ASSERT_TRUE(logged(name, "비밀번호 저장소가 응답하지 않음")) << log(name);
    EXPECT_TRUE(test::eventually([&] { return requested(web, "/getFileList"); })) << log(name);

    // The window answers a close request from the desktop: hidden, or minimised when no tray
    // host is there to bring it back.
    test::X11Windows x;
    ASSERT_NE(x.display(), nullptr) << "no X server (run through run_window_tests.sh)";
    const Window w = shown_window(x, *agent, name);
    ASSERT_NE(w, None);
    x.watch_root();
    x.request_close(w);
    EXPECT_TRUE(test::eventually([&] { return !x.viewable(w) || x.iconify_requested(w); }, 3s))
        << log(name);

    const auto sent = std::chrono::steady_clock::now();
    agent->signal(SIGTERM);
    expect_clean_end(*agent, name);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << log(name);
    EXPECT_EQ(log(name).find("cloud-pass"), std::string::npos) << "a password in the log";
}
