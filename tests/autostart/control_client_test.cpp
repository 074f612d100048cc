// The command's side of the socket: an agent that answers late, none, a silent one, another user's.
#include "autostart/control_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "autostart/control_request.hpp"
#include "autostart/control_server.hpp"
#include "autostart/control_socket.hpp"
#include "control_fixture.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::autostart;

TEST(ControlClient, WaitsForTheAgentsOwnAnswerToChecksThatTakeTooLong) {
    ControlServerOptions options;
    options.answer_limit = 200ms;
    Served served(options, [](std::vector<std::string>) -> runtime::Task<std::string> {
        co_await runtime::sleep_for(1h);
        co_return "{}";
    });
    const auto answer =
        ask_agent(served.folder.path(), {ControlCommand::check, {}}, answer_wait(options));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(nlohmann::json::parse(*answer)["error"], "답을 만드는 데 시간이 너무 걸렸습니다");
    // The commands' own wait, derived from the agent's defaults, is the longer one.
    EXPECT_GT(answer_wait(ControlServerOptions{}), ControlServerOptions{}.answer_limit);
}

TEST(ControlClient, NoAgentIsToldApartFromASilentOne) {
    test::TempDir empty;
    const auto none = ask_agent(empty.path(), {ControlCommand::status, {}}, 2s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, AskError::Kind::no_agent);

    // A listener that accepts and never answers: the command gives up at its limit.
    auto listener = ControlListener::listen(empty.path());
    ASSERT_TRUE(listener);
    const auto silent = ask_agent(empty.path(), {ControlCommand::status, {}}, 300ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, AskError::Kind::no_answer);
}

// Where an agent is looked for: a missing folder, a relative path or a link is no agent, and
// nothing is created; a folder too deep for a socket address is reached through its descriptor.
TEST(ControlClient, FoldersAreOpenedAsTheyAreAndNeverMade) {
    test::TempDir dir;
    const auto missing = dir.path() / "missing";
    for (const auto& folder :
         {missing, std::filesystem::path("relative"), std::filesystem::path()}) {
        const auto asked = ask_agent(folder, {ControlCommand::status, {}}, 1s);
        ASSERT_FALSE(asked) << folder;
        EXPECT_EQ(asked.error().kind, AskError::Kind::no_agent) << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto deep = dir.path();
    while (deep.native().size() < 2 * sizeof(sockaddr_un::sun_path)) {
        deep /= "a-folder-with-a-rather-long-name";
    }
    std::filesystem::create_directories(deep);
    auto listener = ControlListener::listen(deep);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(std::filesystem::exists(deep / k_control_socket_name));
    EXPECT_TRUE(request_show(deep));
    const auto silent = ask_agent(deep, {ControlCommand::status, {}}, 300ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, AskError::Kind::no_answer);  // reached, but nobody serves it

    // A link to that folder is not followed.
    std::filesystem::create_directory_symlink(deep, dir.path() / "link");
    EXPECT_FALSE(request_show(dir.path() / "link"));
    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(deep / k_control_socket_name));
}

TEST(ControlClient, ASocketAnotherUserLeftIsNotAsked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // Another user's program listening where the agent's socket would be (a shared /tmp).
    test::TempDir shared;
    std::filesystem::permissions(shared.path(), std::filesystem::perms::all);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                      (shared.path() / k_control_socket_name).c_str());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            ::_exit(3);
        }
        (void)!::write(ready[1], "x", 1);
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            const char fake[] = "{\"protocol\":1,\"agent\":{\"pid\":666}}\n";
            (void)!::write(client, fake, sizeof fake - 1);
            ::close(client);
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto asked = ask_agent(shared.path(), {ControlCommand::status, {}}, 2s);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().kind, AskError::Kind::denied);
}
