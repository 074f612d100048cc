// The agent binary as a process: start line, log format, single instance, start-up failures.
// Every run is inside its own network namespace (`unshare -n`), so nothing it starts can reach
// beyond loopback. The window needs an X server: run_window_tests.sh provides a private Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "support.hpp"
#include "x11_windows.hpp"

using namespace std::chrono_literals;
using vantora::test::Process;
using vantora::test::TempDir;

namespace {

struct AgentEnv {
    TempDir home;
    std::filesystem::path config_file() const {
        return home.path() / ".config" / "kr.vantora.VantoraHelper" / "config.json";
    }
    std::unique_ptr<Process> start(const std::string& log_name,
                                   std::map<std::string, std::string> extra = {},
                                   std::vector<std::string> args = {}) const {
        std::vector<std::string> argv{"unshare", "-n", "--", VANTORA_AGENT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Process>(argv, vantora::test::agent_environment(home.path(), extra),
                                         home.path() / log_name);
    }
    std::vector<std::string> lines(const std::string& log_name) const {
        std::istringstream in(vantora::test::read_file(home.path() / log_name));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace

TEST(AgentProcess, StartsWithTheStartLineInTheLogFormatAndQuitsOnSigterm) {
    AgentEnv a;
    auto agent = a.start("a.log");
    ASSERT_TRUE(
        vantora::test::eventually([&] { return std::filesystem::exists(a.config_file()); }));
    // Handed over to the desktop agent, it keeps the name it was started by (pgrep -x, ps -C).
    EXPECT_EQ(vantora::test::read_file("/proc/" + std::to_string(agent->pid()) + "/comm"),
              "vantora-helper\n");
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
    const auto lines = a.lines("a.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(
        lines.front(),
        std::regex(
            R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO VantoraHelper: Vantora Mac Agent v1\.0\.6 시작)")))
        << lines.front();
    // The quit line comes before the tasks are released: a task that was finishing (the
    // scan of a machine without a network) may still log after it.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return std::regex_search(
                                    line, std::regex(R"(  INFO VantoraHelper: 종료$)"));
                            }),
              1)
        << vantora::test::read_file(a.home.path() / "a.log");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << "colour codes despite NO_COLOR";
    }
}

TEST(AgentProcess, SecondInstanceExitsZeroWithoutTouchingTheConfiguration) {
    AgentEnv a;
    auto first = a.start("first.log");
    ASSERT_TRUE(
        vantora::test::eventually([&] { return std::filesystem::exists(a.config_file()); }));
    const auto before = vantora::test::read_file(a.config_file());
    const auto mtime = std::filesystem::last_write_time(a.config_file());
    auto second = a.start("second.log");
    EXPECT_EQ(second->wait(10s), 0);
    const auto lines = a.lines("second.log");
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_NE(lines[1].find("INFO VantoraHelper::autostart: 이미 다른 인스턴스가 실행 중 — 이 "
                            "인스턴스는 종료합니다"),
              std::string::npos);
    EXPECT_NE(lines[2].find("INFO VantoraHelper: 실행 중인 인스턴스에 창 보이기를 요청했습니다"),
              std::string::npos);
    EXPECT_NE(lines[3].find("INFO VantoraHelper: 이미 다른 인스턴스가 실행 중 — 종료합니다"),
              std::string::npos);
    EXPECT_EQ(vantora::test::read_file(a.config_file()), before);
    EXPECT_EQ(std::filesystem::last_write_time(a.config_file()), mtime);
    EXPECT_TRUE(first->running());
}

TEST(AgentProcess, OnlyTheLockHolderWritesTheOwnerOnlyLogFileWhichBeginsWithTheStartLine) {
    AgentEnv a;
    // What an older version left under a permissive umask, and a permissive umask now.
    const auto state = a.home.path() / ".local" / "state" / "kr.vantora.VantoraHelper";
    std::filesystem::create_directories(state);
    std::filesystem::permissions(state, std::filesystem::perms::all);
    vantora::test::write_file(state / "agent.log", "older run\n");
    std::filesystem::permissions(state / "agent.log", std::filesystem::perms::all);
    const auto previous = ::umask(0);
    auto first = a.start("first.log");
    ::umask(previous);
    ASSERT_TRUE(
        vantora::test::eventually([&] { return std::filesystem::exists(a.config_file()); }));
    auto second = a.start("second.log");
    EXPECT_EQ(second->wait(10s), 0);
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);

    EXPECT_EQ(std::filesystem::status(state).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(state / "agent.log").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::istringstream file(vantora::test::read_file(state / "agent.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], "older run");
    EXPECT_NE(lines[1].find("INFO VantoraHelper: Vantora Mac Agent v1.0.6 시작"), std::string::npos)
        << lines[1];
    // The second start told its story on standard error only.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find(" 시작") != std::string::npos &&
                                       line.find("Vantora Mac Agent") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(vantora::test::read_file(state / "agent.log").find("이미 다른 인스턴스"),
              std::string::npos);
}

TEST(AgentProcess, SecondStartShowsTheFirstAgentsHiddenWindow) {
    AgentEnv a;
    vantora::test::X11Windows x;
    ASSERT_NE(x.display(), nullptr) << "no X server (run through run_window_tests.sh)";
    auto first = a.start("first.log");
    // `unshare` execs the agent, so the window carries this pid.
    std::optional<Window> w;
    ASSERT_TRUE(vantora::test::eventually(
        [&] { return (w = x.main_window(first->pid())).has_value() && x.viewable(*w); }, 20s))
        << vantora::test::read_file(a.home.path() / "first.log");
    // Hidden, as after a close with a tray host: nothing on the desktop leads back to it.
    x.unmap(*w);
    ASSERT_TRUE(vantora::test::eventually([&] { return !x.viewable(*w); }));

    auto second = a.start("second.log");
    EXPECT_EQ(second->wait(10s), 0);
    EXPECT_TRUE(vantora::test::eventually([&] { return x.viewable(*w); }, 5s))
        << vantora::test::read_file(a.home.path() / "first.log");
    EXPECT_NE(vantora::test::read_file(a.home.path() / "first.log")
                  .find("INFO VantoraHelper: 다른 실행에서 창 보이기 요청"),
              std::string::npos);
    EXPECT_TRUE(first->running());
    // The same socket answers --status: the desktop agent tells what it is.
    auto asked = a.start("status.log", {}, {"--status"});
    EXPECT_EQ(asked->wait(10s), 0);
    EXPECT_NE(vantora::test::read_file(a.home.path() / "status.log")
                  .find("실행 중 (데스크톱, pid " + std::to_string(first->pid()) + ")"),
              std::string::npos)
        << vantora::test::read_file(a.home.path() / "status.log");
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);
    // The socket goes with the agent; the lock file stays, as always.
    EXPECT_FALSE(std::filesystem::exists(vantora::test::instance_folder_of(a.home.path()) /
                                         "kr.vantorahelper.agent.sock"));
}

TEST(AgentProcess, LockOfAKilledAgentDoesNotBlockTheNextStart) {
    AgentEnv a;
    auto first = a.start("first.log");
    ASSERT_TRUE(
        vantora::test::eventually([&] { return std::filesystem::exists(a.config_file()); }));
    first->signal(SIGKILL);
    first->wait(5s);
    ASSERT_TRUE(std::filesystem::exists(vantora::test::instance_folder_of(a.home.path()) /
                                        "kr.vantorahelper.agent.lock"));
    auto next = a.start("next.log");
    ASSERT_TRUE(vantora::test::eventually([&] {
        return vantora::test::read_file(a.home.path() / "next.log").find("v1.0.6 시작") !=
               std::string::npos;
    }));
    EXPECT_TRUE(next->running());
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait(10s), 0);
}

TEST(AgentProcess, ConfigurationThatIsNotUtf8StopsStartUpWithStatusOne) {
    AgentEnv a;
    std::filesystem::create_directories(a.config_file().parent_path());
    const std::string broken = "{\"unique_guid\": \"\xff\"}";
    vantora::test::write_file(a.config_file(), broken);
    auto agent = a.start("a.log");
    EXPECT_EQ(agent->wait(10s), 1);
    const auto lines = a.lines("a.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("Error: ")) << lines.back();
    EXPECT_EQ(vantora::test::read_file(a.config_file()), broken);
}

namespace {

// Another account got to /tmp first (taken_tmp.sh): a lock file it holds, a socket it listens
// on, and the per-user folder name of this uid. TMPDIR and XDG_RUNTIME_DIR are unset, as under
// cron or `su`. The agent must neither stop nor talk to that account, and later starts and
// --status must find it where it is.
std::unique_ptr<Process> start_with_taken_tmp(const AgentEnv& a, const std::string& log_name,
                                              std::map<std::string, std::string> extra = {}) {
    extra.emplace("TMPDIR", "");
    extra.emplace("XDG_RUNTIME_DIR", "");
    extra.emplace("VANTORA_LOG", "VantoraHelper=info,VantoraHelper::autostart=debug,warn");
    std::vector<std::string> argv{
        "unshare",
        "-n",
        "-m",
        "--",
        vantora::test::source_path("tests/main/taken_tmp.sh").string(),
        a.home.path().string(),
        vantora::test::source_path("").string(),
        std::filesystem::path(VANTORA_AGENT_BINARY).parent_path().string(),
        "--",
        VANTORA_AGENT_BINARY,
        "--headless"};
    return std::make_unique<Process>(argv, vantora::test::agent_environment(a.home.path(), extra),
                                     a.home.path() / log_name);
}

// A command run beside the agent, in its namespaces (it sees the same /tmp) and with its
// environment; a start that does not end by itself is ended after 20 s. Entering a mount
// namespace starts at that namespace's root: the agent's root and folder are taken too, so that
// the run also works inside a chroot.
std::string beside(const AgentEnv& a, const Process& agent, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"nsenter",
                                  "-t",
                                  std::to_string(agent.pid()),
                                  "-m",
                                  "-n",
                                  "-r",
                                  "-w",
                                  "--",
                                  "sh",
                                  "-c",
                                  "timeout 20 \"$@\" 2>&1; echo \"status=$?\"",
                                  "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vantora::test::run_tool(
        argv,
        vantora::test::agent_environment(a.home.path(), {{"TMPDIR", ""}, {"XDG_RUNTIME_DIR", ""}}));
}

}  // namespace

TEST(AgentProcess, AnotherAccountsFilesInTmpNeitherStopNorRedirectTheAgent) {
    AgentEnv a;
    auto agent = start_with_taken_tmp(a, "a.log");
    const auto run = vantora::test::instance_folder_of(a.home.path());
    ASSERT_TRUE(vantora::test::eventually([&] {
        return std::filesystem::exists(run / "kr.vantorahelper.agent.sock");
    })) << vantora::test::read_file(a.home.path() / "a.log");
    const auto log = vantora::test::read_file(a.home.path() / "a.log");
    EXPECT_NE(
        log.find("단일 인스턴스 lock 획득: " + (run / "kr.vantorahelper.agent.lock").string()),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("이미 다른 인스턴스"), std::string::npos) << log;

    // A second start and --status find this agent by the same rule, not the other account's.
    const auto status = beside(a, *agent, {VANTORA_AGENT_BINARY, "--status"});
    EXPECT_NE(status.find("status=0"), std::string::npos) << status;
    const auto second = beside(a, *agent, {VANTORA_AGENT_BINARY, "--headless"});
    EXPECT_NE(second.find("status=0"), std::string::npos) << second;
    EXPECT_NE(second.find("이미 다른 인스턴스가 실행 중 — 종료합니다"), std::string::npos)
        << second;
    EXPECT_TRUE(vantora::test::eventually([&] {
        return vantora::test::read_file(a.home.path() / "a.log")
                   .find("다른 실행에서 창 보이기 요청 — 창 없이 실행 중이라 무시합니다") !=
               std::string::npos;
    }));
    // The other account's socket was never asked anything.
    EXPECT_EQ(beside(a, *agent, {"cat", "/tmp/received"}).find("show"), std::string::npos);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST(AgentProcess, UnwritableLockFolderStillStartsWithAWarning) {
    AgentEnv a;
    // No instance folder can be made: the account's home has a file where .local would be.
    vantora::test::write_file(a.home.path() / ".local", "");
    auto agent = start_with_taken_tmp(a, "a.log");
    ASSERT_TRUE(
        vantora::test::eventually([&] { return std::filesystem::exists(a.config_file()); }));
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
    bool warned = false;
    for (const auto& line : a.lines("a.log")) {
        warned |= line.find("WARN VantoraHelper::autostart: 인스턴스 lock 파일 열기 실패: ") !=
                      std::string::npos &&
                  line.find(" — 가드 없이 진행") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}
