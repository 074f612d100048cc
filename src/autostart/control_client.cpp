/*
 * Performs one request and answer exchange with the agent over its Unix socket. ask_agent
 * connects, checks who owns the other end, sends the request line and reads until the peer closes,
 * with one deadline covering the waits for sending and reading. Each failure is sorted into an
 * AskError kind, so the caller can tell an absent agent from a refusing or silent one.
 */
#include "autostart/control_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "autostart/control_server.hpp"
#include "autostart/control_socket.hpp"

namespace vantora::autostart {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until `deadline`; false when the time is up.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    // Recomputes the time left on each pass, so signals that interrupt poll cannot stretch the
    // deadline.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so 0.9 ms left counts as 0 and ends the wait. It also keeps a
        // negative timeout, which means wait forever, from reaching poll.
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{.fd = fd, .events = events, .revents = 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return true;  // the next call reports the error
        }
    }
}

AskError failure(AskError::Kind kind, std::string text) {
    return AskError{kind, std::move(text)};
}

}  // namespace

std::chrono::milliseconds answer_wait(const ControlServerOptions& server) {
    return server.answer_limit + server.write_limit;
}

Result<std::string, AskError> ask_agent(const std::filesystem::path& folder,
                                        const ControlRequest& request,
                                        std::chrono::milliseconds limit, bool any_owner) {
    // Fixed once for both loops: with a limit of 5 s, a send that takes 2 s leaves 3 s for the
    // answer.
    const auto deadline = Clock::now() + limit;
    const auto path = folder / k_control_socket_name;
    auto connected = connect_control_socket(folder);
    if (!connected) {
        const auto [step, error] = connected.error();
        // The order of these tests matters: a folder that exists but may not be entered skips this
        // branch and reaches the denied case below.
        if (step == ConnectFailure::Step::folder && error != EACCES && error != EPERM) {
            // Not there, not a folder, or a link: no agent of this user listens there.
            return failure(AskError::Kind::no_agent, "이 사용자로 실행 중인 에이전트가 없습니다");
        }
        if (step == ConnectFailure::Step::address) {
            return failure(AskError::Kind::no_agent, "소켓 경로가 너무 깁니다: " + path.string());
        }
        if (step == ConnectFailure::Step::socket) {
            return failure(AskError::Kind::no_answer, std::strerror(error));
        }
        if (error == EACCES || error == EPERM) {
            return failure(AskError::Kind::denied,
                           "에이전트 소켓에 접근할 권한이 없습니다: " + path.string());
        }
        // On Linux a non-blocking connect to a Unix socket gives EAGAIN when the listener's
        // backlog is full, so an agent is there but busy.
        if (error == EAGAIN) {
            return failure(AskError::Kind::no_answer, "에이전트가 바빠 연결을 받지 못했습니다");
        }
        return failure(AskError::Kind::no_agent, "이 사용자로 실행 중인 에이전트가 없습니다");
    }
    const files::Fd fd = std::move(*connected);
    // Done before anything is sent, so a stranger's socket never sees the request. If the
    // credentials cannot be read, the peer counts as denied too.
    if (!any_owner) {
        ucred server{};
        socklen_t size = sizeof server;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &server, &size) != 0 ||
            (server.uid != ::geteuid() && server.uid != 0)) {
            return failure(AskError::Kind::denied,
                           "소켓을 연 프로그램이 다른 사용자의 것입니다 — 에이전트가 아닙니다: " +
                               path.string());
        }
    }
    const auto line = control_request_line(request);
    // A view into line, which must stay alive and unchanged until the loop has sent it all.
    std::string_view left = line;
    int send_error = 0;
    while (!left.empty()) {
        if (!wait_for(fd.get(), POLLOUT, deadline)) {
            return failure(AskError::Kind::no_answer, "에이전트가 요청을 받지 않았습니다");
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process. The call may take only part of the text; the rest goes out
        // on the next pass.
        const auto n = ::send(fd.get(), left.data(), left.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            // An agent that refuses this user answers and closes before the request is read:
            // its answer is still waiting to be read.
            send_error = errno;
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string answer;
    char buffer[16384];
    // The answer carries no length, so the peer's close, seen as recv returning 0, marks its end.
    for (;;) {
        if (!wait_for(fd.get(), POLLIN, deadline)) {
            return failure(AskError::Kind::no_answer,
                           "에이전트가 제한 시간 안에 답하지 않았습니다");
        }
        const auto n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so the buffer exceeds the limit by at most one read of 16384
        // bytes; an answer of exactly k_max_answer bytes passes.
        if (answer.size() > k_max_answer) {
            return failure(AskError::Kind::no_answer, "에이전트의 답이 너무 큽니다");
        }
    }
    // Only an empty answer makes a send error count; a refusal that arrived despite it is returned
    // as the answer.
    if (answer.empty()) {
        return failure(AskError::Kind::no_answer,
                       send_error != 0
                           ? std::string("요청을 보내지 못했습니다: ") + std::strerror(send_error)
                           : std::string("에이전트가 답하지 않고 연결을 닫았습니다"));
    }
    return answer;
}

}  // namespace vantora::autostart
