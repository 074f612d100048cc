// The agent binary without a desktop (--headless) and its command line. The test process moves
// into a network namespace of its own (only loopback exists there), starts the service's peers
// on their fixed ports as the end-to-end test of the equipment module does, and runs the agent
// with no X display, no Wayland display and a session-bus address that leads to a socket the
// test watches: a headless agent must never connect to it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "agent_command.hpp"
#include "agent_config.hpp"
#include "https_peer.hpp"
#include "private_network.hpp"
#include "snmpd.hpp"
#include "socketio_peer.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;

namespace {

// A listening unix socket standing in for the session bus.
class BusTrap {
  public:
    explicit BusTrap(const std::filesystem::path& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 8) != 0) {
            throw std::runtime_error("bus trap: " + std::string(std::strerror(errno)));
        }
    }
    ~BusTrap() { ::close(m_fd); }
    std::string address() const { return "unix:path=" + m_path.string(); }
    bool touched() const {
        const int client = ::accept(m_fd, nullptr, nullptr);
        if (client >= 0) {
            ::close(client);
            return true;
        }
        return false;
    }

  private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

int reports_received(const test::SocketIoPeer& socketio, const test::HttpsPeer& fallback) {
    int count = static_cast<int>(socketio.events("agentdata").size());
    for (const auto& request : fallback.requests()) {
        count += request.method == "POST" && request.path == "/set";
    }
    return count;
}

// The first line a server sends on a fresh connection to 127.0.0.1:port ("" when none).
std::string greeting(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string line;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char c = 0;
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
    }
    ::close(fd);
    return line;
}

}  // namespace

TEST(Headless, RunsTheBackgroundWorkWithoutADesktopAndQuitsOnSigterm) {
    test::enter_private_network();
    test::Snmpd snmpd({.addresses = {"127.0.0.20"}, .sys_descr = "Office MFP", .port = 161});
    test::SocketIoPeer socketio({}, 4583);
    test::HttpsPeer counting(false, 8000);
    test::HttpsPeer fallback(false, 443);
    fallback.set_route("/set", {.body = "ok"});
    counting.set_route("/getEqList", {.body = "127.0.0.20"});

    test::TempDir home;
    const auto folder = test::prepare_agent_home(home.path());
    const auto scans = home.path() / "scans";
    const unsigned short ftp_port = test::free_port();
    test::write_agent_config(folder,
                             {.scans = scans, .ftp_port = ftp_port, .launch_at_login = true});
    // Without a Secret Service the password comes from the owner-only file beside config.json.
    test::write_agent_secret(folder, "s3cret pass");

    BusTrap bus(home.path() / "bus");
    test::Process agent(
        test::agent_argv({"--headless"}),
        test::agent_environment(home.path(), {{"XDG_RUNTIME_DIR", home.path().string()},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus.address()}}),
        home.path() / "agent.log");
    const auto log = [&] { return test::read_file(home.path() / "agent.log"); };

    ASSERT_TRUE(test::eventually([&] { return reports_received(socketio, fallback) >= 1; }, 30s))
        << log();
    ASSERT_TRUE(test::eventually(
        [&] { return log().find("로컬 FTP 서버 시작됨") != std::string::npos; }, 15s))
        << log();
    EXPECT_EQ(greeting(ftp_port), "220 Vantora Agent FTP\r");

    // An MFP's upload with the account whose password only secrets.json holds.
    test::write_file(home.path() / "page.pdf", "%PDF-1.4 scan");
    const std::string upload =
        "curl -sS --max-time 20 -T '" + (home.path() / "page.pdf").string() +
        "' -u 'scanner:s3cret pass' ftp://127.0.0.1:" + std::to_string(ftp_port) + "/page.pdf";
    EXPECT_EQ(std::system(upload.c_str()), 0);
    EXPECT_EQ(test::read_file(scans / "page.pdf"), "%PDF-1.4 scan");

    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(15s), 0) << log();
    // "종료" comes before the releases, which may still log the FTP server's stop.
    std::istringstream lines(log());
    bool ended = false;
    for (std::string line; std::getline(lines, line);) {
        ended |= line.ends_with("INFO VantoraHelper: 종료");
        EXPECT_EQ(line.find("Gtk"), std::string::npos) << line;
        EXPECT_EQ(line.find("자동 시작"), std::string::npos) << "login item touched: " << line;
    }
    EXPECT_TRUE(ended) << log();
    EXPECT_FALSE(bus.touched()) << "the headless agent connected to the session bus";
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config" / "autostart"));

    // Saving the configuration (starting the server stored enabled=true) kept the password out
    // of config.json and in the owner-only file.
    EXPECT_EQ(test::read_file(folder / "config.json").find("s3cret"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat((folder / "secrets.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(nlohmann::json::parse(test::read_file(folder / "secrets.json"))["ftp_info"],
              "s3cret pass");
}

TEST(Headless, CommandLineAnswersWithoutStartingTheAgent) {
    test::enter_private_network();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;         // standard output, exactly
        std::string err_prefix;  // standard error starts with this
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "1.0.6\n", ""},
        {{"--help"}, 0, "", ""},
        {{"--bogus"}, 2, "", "알 수 없는 인자: --bogus\n사용법: vantora-helper"},
        {{"headless"}, 2, "", "알 수 없는 인자: headless\n"},
        {{"--headless", "--version"}, 2, "", "알 수 없는 인자: --version\n"},
        {{""}, 2, "", "알 수 없는 인자: \n"},
        {{"--status"}, 3, "", "이 사용자로 실행 중인 Vantora Helper 에이전트가 없습니다\n"},
        {{"--status", "--json", "--json"}, 2, "", "알 수 없는 인자: --json\n"},
        {{"--status", "127.0.0.1"}, 2, "", "알 수 없는 인자: 127.0.0.1\n"},
        {{"--check", "printer.local"}, 2, "", "알 수 없는 인자: printer.local\n"},
        {{"--headless", "--status"}, 2, "", "알 수 없는 인자: --status\n"},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        const auto [status, out, err] = test::run_apart(
            test::agent_argv(c.args),
            {{"HOME", home.path().string()}, {"TMPDIR", home.path().string()}}, 10s);
        const auto where = "args: " + (c.args.empty() ? "" : c.args.front());
        EXPECT_EQ(status, c.status) << where;
        if (c.args.front() == "--help") {
            EXPECT_TRUE(out.starts_with("사용법: vantora-helper")) << out;
            EXPECT_NE(out.find("--status 출력 예:"), std::string::npos) << out;
            EXPECT_NE(out.find("--check 출력 예:"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, c.out) << where;
        }
        EXPECT_TRUE(err.starts_with(c.err_prefix)) << where << ": " << err;
        // Nothing ran: no start line, no configuration written.
        EXPECT_EQ(err.find("Vantora Mac Agent"), std::string::npos) << where;
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".config")) << where;
    }
}

// A server has only the command, without the desktop agent beside it: a window run fails as
// start-up fails, with one line that says what is missing and what runs without it, and nothing
// has started.
TEST(Headless, WindowRunOfTheCommandAloneNamesTheDesktopPackage) {
    test::enter_private_network();
    test::TempDir home;
    const auto alone = home.path() / "bin" / "vantora-helper";
    std::filesystem::create_directories(alone.parent_path());
    std::error_code linked;
    std::filesystem::create_hard_link(VANTORA_AGENT_BINARY, alone, linked);
    if (linked) {
        std::filesystem::copy_file(VANTORA_AGENT_BINARY, alone);
    }
    const auto [status, out, err] =
        test::run_apart(test::without_display(alone.string()),
                        {{"HOME", home.path().string()}, {"TMPDIR", home.path().string()}}, 10s);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "Error: 창을 보이려면 데스크톱 패키지(vantora-helper-desktop)가 필요합니다 — 창 없이 "
              "실행하려면 --headless 를 쓰세요\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}
