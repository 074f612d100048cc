// The socket beside the instance lock: the request lines, and the agent's side under clients
// that misbehave (a huge or endless request, one that never sends, many idle ones, another
// user) while a well-behaved command still gets its answer.
#include "autostart/control_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "autostart/control_client.hpp"
#include "autostart/control_request.hpp"
#include "autostart/control_socket.hpp"
#include "control_fixture.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::autostart;

TEST(ControlServer, AnswersRequestsAndKeepsTheSecondStartsShowRequest) {
    Served served;
    const auto status = ask_agent(served.folder.path(), {ControlCommand::status, {}}, 5s);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(nlohmann::json::parse(*status)["agent"]["pid"], 1);
    const auto check =
        ask_agent(served.folder.path(), {ControlCommand::check, {"127.0.0.1", "::1"}}, 5s);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(nlohmann::json::parse(*check)["addresses"], 2);

    // A connection closed without a byte asks for nothing (a probe, or a command that did not
    // trust the socket); the second start's form, "show\n" with no answer read, reaches the
    // window's eventfd.
    ::close(connect_raw(served.folder.path()));
    ASSERT_TRUE(ask_agent(served.folder.path(), {ControlCommand::status, {}}, 5s));
    ASSERT_TRUE(request_show(served.folder.path()));
    ASSERT_TRUE(test::eventually([&] { return served.shown.load() == 1; }));
    EXPECT_EQ(served.listener->take_requests(), 1);
    EXPECT_EQ(served.listener->take_requests(), 0);

    // A version this agent does not speak is told so.
    const int fd = connect_raw(served.folder.path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "VANTORA/7 status\n", 17), 17);
    EXPECT_EQ(nlohmann::json::parse(read_all(fd))["error"], "지원하지 않는 요청 버전: 7");
    ::close(fd);
}

TEST(ControlServer, MisbehavingClientsDoNotStopTheAnswers) {
    ControlServerOptions options;
    options.request_limit = 1s;
    options.max_connections = 8;
    Served served(options);
    log::ScopedCapture capture;

    // An endless request: cut off at the line limit, told so, and closed.
    {
        const int fd = connect_raw(served.folder.path());
        ASSERT_GE(fd, 0);
        const std::string junk(64 * 1024, 'x');
        (void)::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        const auto answer = read_all(fd);
        EXPECT_NE(answer.find("요청이 너무 깁니다"), std::string::npos) << answer;
        ::close(fd);
    }
    // Clients that connect and never send fill every slot for a while...
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(connect_raw(served.folder.path()));
    }
    // ...and are closed after the request limit, so a command gets its answer afterwards.
    ASSERT_TRUE(test::eventually(
        [&] {
            return ask_agent(served.folder.path(), {ControlCommand::status, {}}, 2s).has_value();
        },
        15s));
    for (const int fd : idle) {
        if (fd >= 0) {
            EXPECT_EQ(read_all(fd), "");  // closed without an answer, nothing shown
            ::close(fd);
        }
    }
    EXPECT_EQ(served.shown.load(), 0);
}

// Checks that outlast the agent's answer limit: the agent answers that they took too long, and the
// command waits long enough to hear it instead of giving up at the same moment with a guess.

TEST(ControlServer, AnotherUserIsRefusedEvenWhenTheSocketFileLetsItIn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    Served served;
    log::ScopedCapture capture;
    // Loosen the file modes as a careless administrator might: the credentials check still holds.
    std::filesystem::permissions(served.folder.path(), std::filesystem::perms::all);
    std::filesystem::permissions(served.folder.path() / k_control_socket_name,
                                 std::filesystem::perms::all);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const auto answer = ask_agent(served.folder.path(), {ControlCommand::status, {}}, 5s);
        const std::string text = answer ? *answer : "failed: " + answer.error().message();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    const auto from_child = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(nlohmann::json::parse(from_child)["error"], "이 사용자의 요청은 받지 않습니다")
        << from_child;
    EXPECT_EQ(from_child.find("pid"), std::string::npos);
    EXPECT_EQ(capture.count("다른 사용자(uid 65534)의 제어 요청 거부"), 1U);
    // Root (this process) is still answered.
    EXPECT_TRUE(ask_agent(served.folder.path(), {ControlCommand::status, {}}, 5s));
}
