// One agent per user whatever the environment: a start from a terminal with its own TMPDIR,
// from cron or `su` (no XDG_RUNTIME_DIR), after logind removed the runtime folder, or while an
// agent of an earlier release runs, finds the agent already running, and --status answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "agent_command.hpp"
#include "private_network.hpp"
#include "support.hpp"

namespace vantora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

fs::path private_folder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

struct Agent {
    std::unique_ptr<test::Process> process;
    fs::path log;
};

Agent start_agent(const fs::path& home, const Env& env, const std::string& name) {
    const auto log = home / (name + ".log");
    return {std::make_unique<test::Process>(test::agent_argv({"--headless"}),
                                            test::agent_environment(home, env), log),
            log};
}

test::Ran status(const fs::path& home, const Env& env) {
    return test::run_apart(test::agent_argv({"--status", "--json"}),
                           test::agent_environment(home, env), 30s);
}

// `env` with the given variables removed (an empty value unsets nothing for the agent, which
// takes an empty TMPDIR as none, but the intent is clearer this way).
Env without(Env env, std::initializer_list<const char*> names) {
    for (const auto* name : names) {
        env[name] = "";
    }
    return env;
}

TEST(Instance, EverySecondStartFindsTheFirstWhateverItsEnvironment) {
    test::enter_private_network();
    struct Case {
        const char* name;
        // The first agent's environment, and what happens to the session's folders under it.
        std::function<Env(const fs::path& home)> first;
        std::function<void(const fs::path& home)> meanwhile;
        // The second start's environment (and --status's).
        std::function<Env(const fs::path& home)> second;
    };
    const auto desktop = [](const fs::path& h) {
        return Env{{"TMPDIR", ""}, {"XDG_RUNTIME_DIR", private_folder(h / "run-user").string()}};
    };
    const std::vector<Case> cases = {
        {"desktop autostart, then a terminal with its own TMPDIR", desktop, nullptr,
         [](const fs::path& h) {
             return Env{{"TMPDIR", private_folder(h / "tmp").string()},
                        {"XDG_RUNTIME_DIR", (h / "run-user").string()}};
         }},
        {"desktop autostart, then cron or su: no TMPDIR, no XDG_RUNTIME_DIR", desktop, nullptr,
         [](const fs::path&) { return without({}, {"TMPDIR", "XDG_RUNTIME_DIR"}); }},
        {"started with TMPDIR, then a start without",
         [](const fs::path& h) { return Env{{"TMPDIR", private_folder(h / "tmp").string()}}; },
         nullptr, [](const fs::path&) { return without({}, {"TMPDIR"}); }},
        {"the runtime folder removed and made again at the last logout", desktop,
         [](const fs::path& h) {
             fs::remove_all(h / "run-user");
             private_folder(h / "run-user");
         },
         desktop},
        {"another HOME and XDG_STATE_HOME in the terminal", desktop, nullptr,
         [](const fs::path& h) {
             return Env{{"HOME", private_folder(h / "elsewhere").string()},
                        {"XDG_STATE_HOME", (h / "elsewhere" / "state").string()}};
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        test::TempDir home;
        test::prepare_agent_home(home.path());
        const auto first_env = each.first(home.path());
        auto first = start_agent(home.path(), first_env, "first");
        ASSERT_TRUE(
            test::eventually([&] { return status(home.path(), first_env).status == 0; }, 30s))
            << test::read_file(first.log);
        if (each.meanwhile) {
            each.meanwhile(home.path());
        }
        const auto second_env = each.second(home.path());
        auto second = start_agent(home.path(), second_env, "second");
        EXPECT_EQ(second.process->wait(30s), 0);
        EXPECT_NE(test::read_file(second.log).find("이미 다른 인스턴스가 실행 중 — 종료합니다"),
                  std::string::npos)
            << test::read_file(second.log);
        const auto asked = status(home.path(), second_env);
        EXPECT_EQ(asked.status, 0) << asked.err;
        EXPECT_NE(asked.out.find("\"pid\":" + std::to_string(first.process->pid())),
                  std::string::npos)
            << asked.out;
        first.process->signal(SIGTERM);
        EXPECT_EQ(first.process->wait(20s), 0);
    }
}

// An agent of an earlier release keeps its lock and socket in the first private folder of
// TMPDIR, XDG_RUNTIME_DIR, /tmp/kr.vantorahelper-<uid> and <state>/run. The unit's folder is laid
// out the same way, so an agent given that folder as its unit folder stands in for one.
TEST(Instance, AStartFindsAnAgentOfTheEarlierReleaseInItsFolder) {
    test::enter_private_network();
    test::TempDir home;
    test::prepare_agent_home(home.path());
    const auto earlier_folder = private_folder(home.path() / "tmp");
    const Env earlier_env{{"RUNTIME_DIRECTORY", earlier_folder.string()}};
    auto earlier = start_agent(home.path(), earlier_env, "earlier");
    ASSERT_TRUE(test::eventually(
        [&] { return fs::exists(earlier_folder / "kr.vantorahelper.agent.sock"); }, 30s))
        << test::read_file(earlier.log);
    const Env env{{"TMPDIR", earlier_folder.string()}};
    auto second = start_agent(home.path(), env, "second");
    EXPECT_EQ(second.process->wait(30s), 0);
    EXPECT_NE(test::read_file(second.log).find("실행 중인 인스턴스에 창 보이기를 요청했습니다"),
              std::string::npos)
        << test::read_file(second.log);
    const auto asked = status(home.path(), env);
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.out.find("\"pid\":" + std::to_string(earlier.process->pid())),
              std::string::npos)
        << asked.out;
    // The second start made nothing of its own that a later one would find first.
    EXPECT_FALSE(fs::exists(test::instance_folder_of(home.path()) / "kr.vantorahelper.agent.sock"));
    earlier.process->signal(SIGTERM);
    EXPECT_EQ(earlier.process->wait(20s), 0);
}

// A folder removed and made again under a running agent, and a new agent bound there: the old
// agent's exit must not take the new one's socket with it.
TEST(Instance, AnAgentEndingAfterItsFolderWasRemadeLeavesTheNewAgentsSocket) {
    test::enter_private_network();
    test::TempDir home;
    test::prepare_agent_home(home.path());
    const auto folder = home.path() / "unit";
    const Env env{{"RUNTIME_DIRECTORY", private_folder(folder).string()}};
    auto old_agent = start_agent(home.path(), env, "old");
    ASSERT_TRUE(test::eventually([&] { return status(home.path(), env).status == 0; }, 30s))
        << test::read_file(old_agent.log);
    fs::remove_all(folder);
    private_folder(folder);
    auto new_agent = start_agent(home.path(), env, "new");
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto asked = status(home.path(), env);
            return asked.out.find("\"pid\":" + std::to_string(new_agent.process->pid())) !=
                   std::string::npos;
        },
        30s))
        << test::read_file(new_agent.log);
    old_agent.process->signal(SIGTERM);
    EXPECT_EQ(old_agent.process->wait(20s), 0);
    EXPECT_TRUE(fs::exists(folder / "kr.vantorahelper.agent.sock"));
    EXPECT_EQ(status(home.path(), env).status, 0);
    new_agent.process->signal(SIGTERM);
    EXPECT_EQ(new_agent.process->wait(20s), 0);
}

}  // namespace
}  // namespace vantora
