// The status command against agents whose answers it cannot show: one of another protocol
// version, and ones whose answer lacks a member or has one of the wrong kind. Each gets one line
// on standard error and status 1, never a crash.
#include "status/commands.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "autostart/control_socket.hpp"
#include "support.hpp"

using namespace vantora;

namespace {

// An agent that answers every connection with `answer`, whatever it was asked, as an agent of
// another build would.
class CannedAgent {
  public:
    explicit CannedAgent(std::string answer)
        : m_listener(autostart::ControlListener::listen(m_folder.path())),
          m_thread([this, answer = std::move(answer)] { serve(answer); }) {}
    ~CannedAgent() {
        m_stop = true;
        m_thread.join();
    }
    const std::filesystem::path& folder() const { return m_folder.path(); }

  private:
    void serve(const std::string& answer) {
        while (!m_stop) {
            pollfd p{.fd = m_listener->listening_fd(), .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(m_listener->listening_fd(), nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            char request[1024];
            (void)::recv(fd, request, sizeof request, 0);
            (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    test::TempDir m_folder;
    std::optional<autostart::ControlListener> m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Ran {
    int status;
    std::string out;
    std::string err;
};

Ran run_status(const std::filesystem::path& folder, bool json = false) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status =
        status::status_command({.json = json, .system = false, .addresses = {}}, {folder});
    auto out = testing::internal::GetCapturedStdout();
    auto err = testing::internal::GetCapturedStderr();
    return {status, std::move(out), std::move(err)};
}

}  // namespace

// A command of this build asking an agent of an older one: the agent refuses the request's
// version, and the command says so.
TEST(StatusCommand, AnAgentOfAnotherProtocolVersionIsToldApart) {
    const CannedAgent older(R"({"protocol":1,"error":"지원하지 않는 요청 버전: 2"})"
                            "\n");
    const auto ran = run_status(older.folder());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "에이전트가 요청을 거절했습니다: 지원하지 않는 요청 버전: 2\n");
}

TEST(StatusCommand, AMalformedAnswerGetsOneLine) {
    const std::string agent = R"("agent":{"version":"1.0.6","pid":7})";
    const std::string ftp = R"("ftp":{"mode":"idle"})";
    struct Case {
        std::string answer;
        std::string line;
    };
    const std::vector<Case> cases = {
        // The well-formed answer these are made from.
        {R"({"protocol":2,)" + agent + "," + ftp + "}", ""},
        {R"({"protocol":2,"agent":{"version":"1.0.6","pid":"7"},)" + ftp + "}",
         "에이전트의 답을 읽을 수 없습니다: agent.pid 항목이 없거나 형식이 다릅니다\n"},
        {R"({"protocol":2,)" + agent + "}",
         "에이전트의 답을 읽을 수 없습니다: ftp 항목이 없거나 형식이 다릅니다\n"},
        {R"({"protocol":2,)" + agent + "," + ftp +
             R"(,"discovery":{"devices":[{"address":"10.0.0.9","outcome":{"kind":"values","count":"5"}}]}})",
         "에이전트의 답을 읽을 수 없습니다: discovery.devices[0].outcome.count 항목이 없거나 "
         "형식이 다릅니다\n"},
        {R"({"protocol":2,)" + agent + "," + ftp + R"(,"link":{"connected":"yes"}})",
         "에이전트의 답을 읽을 수 없습니다: link.connected 항목이 없거나 형식이 다릅니다\n"},
        {R"({"protocol":2,"error":7})",
         "에이전트의 답을 읽을 수 없습니다: error 항목의 형식이 다릅니다\n"},
        {"[1,2]", "에이전트의 답을 읽을 수 없습니다\n"},
    };
    for (const auto& c : cases) {
        const CannedAgent agent_of(c.answer + "\n");
        for (const bool json : {false, true}) {
            const auto ran = run_status(agent_of.folder(), json);
            EXPECT_EQ(ran.status, c.line.empty() ? 0 : 1) << c.answer;
            EXPECT_EQ(ran.err, c.line) << c.answer;
            if (!c.line.empty()) {
                EXPECT_EQ(ran.out, "") << c.answer;
            }
        }
    }
}
