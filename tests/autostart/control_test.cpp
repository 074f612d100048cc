// The socket beside the instance lock: the request lines, and the agent's side under clients
// that misbehave (a huge or endless request, one that never sends, many idle ones, another
// user) while a well-behaved command still gets its answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "autostart/control_client.hpp"
#include "autostart/control_request.hpp"
#include "autostart/control_server.hpp"
#include "autostart/control_socket.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::autostart;

TEST(ControlRequest, LinesTable) {
    struct Case {
        std::string line;
        bool ok;
        ControlRequest request;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"show", true, {ControlCommand::show, {}}, ""},
        {"show\r", true, {ControlCommand::show, {}}, ""},
        {"VANTORA/2 status", true, {ControlCommand::status, {}}, ""},
        {"VANTORA/2 show", true, {ControlCommand::show, {}}, ""},
        {"VANTORA/2 check", true, {ControlCommand::check, {}}, ""},
        {"VANTORA/2  check  192.168.0.20 ::1",
         true,
         {ControlCommand::check, {"192.168.0.20", "::1"}},
         ""},
        // A command of an older package, whose answers had another shape.
        {"VANTORA/1 status", false, {}, "지원하지 않는 요청 버전: 1"},
        {"VANTORA/3 status", false, {}, "지원하지 않는 요청 버전: 3"},
        {"VANTORA/2", false, {}, "명령이 없습니다"},
        {"VANTORA/2 status extra", false, {}, "인자가 없습니다"},
        {"VANTORA/2 reboot", false, {}, "알 수 없는 명령"},
        {"VANTORA/2 check printer.local", false, {}, "IP 주소가 아닙니다"},
        {"VANTORA/2 check 1.2.3.4;rm", false, {}, "IP 주소가 아닙니다"},
        {"status", false, {}, "알 수 없는 요청"},
        {"", false, {}, "알 수 없는 요청"},
        {"VANTORA/2 status\x01", false, {}, "허용되지 않는 문자"},
        {std::string(2000, 'a'), false, {}, "너무 깁니다"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_control_request(c.line);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.line.substr(0, 40);
        if (c.ok) {
            EXPECT_EQ(*parsed, c.request) << c.line;
            auto line = control_request_line(*parsed);
            ASSERT_TRUE(line.ends_with('\n'));
            line.pop_back();
            EXPECT_EQ(*parse_control_request(line), c.request) << "round trip of " << c.line;
        } else {
            EXPECT_NE(parsed.error().message().find(c.error_part), std::string::npos)
                << c.line.substr(0, 40) << ": " << parsed.error().message();
        }
    }
    std::string many = "VANTORA/2 check";
    for (std::size_t i = 0; i <= k_max_check_addresses; ++i) {
        many += " 10.0.0." + std::to_string(i + 1);
    }
    EXPECT_FALSE(parse_control_request(many).has_value());
}

namespace {

// A raw client: connects, sends `bytes` and returns the descriptor (-1 when it cannot connect).
int connect_raw(const std::filesystem::path& folder) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  (folder / k_control_socket_name).c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (at most 5 s).
std::string read_all(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

struct Served {
    test::TempDir folder;
    std::optional<ControlListener> listener = ControlListener::listen(folder.path());
    std::atomic<int> shown{0};
    runtime::Runtime rt{2};

    explicit Served(
        ControlServerOptions options = {},
        std::function<runtime::Task<std::string>(std::vector<std::string>)> check = {}) {
        ControlHandlers handlers;
        handlers.show = [this] {
            ++shown;
            listener->notify_show();
        };
        handlers.status = []() -> runtime::Task<std::string> {
            co_return std::string("{\"agent\":{\"pid\":1}}");
        };
        handlers.check = [](std::vector<std::string> addresses) -> runtime::Task<std::string> {
            co_return "{\"addresses\":" + std::to_string(addresses.size()) + "}";
        };
        if (check) {
            handlers.check = std::move(check);
        }
        runtime::spawn(rt.executor(),
                       serve_control(listener->listening_fd(), std::move(handlers), options),
                       "제어 소켓");
    }
};

}  // namespace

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
