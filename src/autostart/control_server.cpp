#include "autostart/control_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "autostart/control_request.hpp"
#include "log/log.hpp"
#include "runtime/timing.hpp"
#include "text/json_string.hpp"

namespace vantora::autostart {

namespace {

constexpr std::string_view k_target = "VantoraHelper::autostart";

using Stream = boost::asio::local::stream_protocol;
namespace asio = boost::asio;

enum class ReadOutcome { line, empty, too_long, failed };

// Reads up to the first "\n" (kept out of `line`); at most k_max_request_line bytes.
runtime::Task<ReadOutcome> read_request(Stream::socket& socket, std::string& line) {
    char buffer[256];
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer),
                                                       asio::as_tuple(asio::use_awaitable));
        line.append(buffer, n);
        if (const auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            co_return line.size() < k_max_request_line ? ReadOutcome::line : ReadOutcome::too_long;
        }
        if (line.size() >= k_max_request_line) {
            co_return ReadOutcome::too_long;
        }
        if (ec == asio::error::eof) {
            co_return line.empty() ? ReadOutcome::empty : ReadOutcome::line;
        }
        if (ec) {
            co_return ReadOutcome::failed;
        }
    }
}

runtime::Task<bool> write_answer(Stream::socket& socket, const std::string& answer) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(answer),
                                              asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

struct ConnectionSlot {
    std::shared_ptr<std::atomic<std::size_t>> active;
    ~ConnectionSlot() { active->fetch_sub(1); }
};

runtime::Task<void> serve_connection(Stream::socket socket, ControlHandlers handlers,
                                     ControlServerOptions options,
                                     std::shared_ptr<std::atomic<std::size_t>> active) {
    const ConnectionSlot slot{std::move(active)};
    std::string line;
    auto reading = read_request(socket, line);
    const auto read = co_await runtime::with_timeout(std::move(reading), options.request_limit);
    std::string answer;
    if (!read) {
        log::debug(k_target, "제어 요청이 제한 시간 안에 오지 않아 연결을 닫습니다");
        co_return;
    }
    switch (*read) {
        case ReadOutcome::failed:
            co_return;
        case ReadOutcome::empty:
            // A probe (or a command that decided not to ask after all): nothing to do. Every
            // second start has always sent its "show" line.
            co_return;
        case ReadOutcome::too_long:
            answer = control_error_answer("요청이 너무 깁니다");
            break;
        case ReadOutcome::line:
            break;
    }
    if (answer.empty()) {
        const auto request = parse_control_request(line);
        if (!request) {
            answer = control_error_answer(request.error().message());
        } else if (request->command == ControlCommand::show) {
            handlers.show();
            if (line == "show" || line == "show\r") {
                co_return;  // the second start does not read an answer
            }
            answer = control_answer("{\"shown\":true}");
        } else {
            auto making = request->command == ControlCommand::status
                              ? handlers.status()
                              : handlers.check(request->addresses);
            auto made = co_await runtime::with_timeout(std::move(making), options.answer_limit);
            answer = made ? control_answer(*made)
                          : control_error_answer("답을 만드는 데 시간이 너무 걸렸습니다");
        }
    }
    answer += '\n';
    auto writing = write_answer(socket, answer);
    if (!co_await runtime::with_timeout(std::move(writing), options.write_limit)) {
        log::debug(k_target, "제어 요청의 답을 제한 시간 안에 보내지 못했습니다");
    }
}

}  // namespace

bool peer_allowed(int fd, unsigned& uid) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return false;
    }
    uid = credentials.uid;
    return credentials.uid == ::geteuid() || credentials.uid == 0;
}

std::string control_answer(std::string_view body) {
    // Only the envelope is this module's: the body's members (compact JSON, as every answer is
    // made) follow the version as they are.
    auto answer = "{\"protocol\":" + std::to_string(k_control_protocol);
    if (body.size() > 2 && body.front() == '{') {
        answer += ',';
        answer += body.substr(1);
    } else {
        answer += '}';
    }
    return answer;
}

std::string control_error_answer(std::string_view text) {
    return control_answer("{\"error\":" + text::json_string(text) + "}");
}

runtime::Task<void> serve_control(int listening_fd, ControlHandlers handlers,
                                  ControlServerOptions options) {
    const auto executor = co_await asio::this_coro::executor;
    Stream::acceptor acceptor(executor);
    const int copy = ::fcntl(listening_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        log::warn(k_target, "제어 소켓 복제 실패: {}", std::strerror(errno));
        co_return;
    }
    boost::system::error_code assigned;
    acceptor.assign(Stream(), copy, assigned);
    if (assigned) {
        ::close(copy);
        log::warn(k_target, "제어 소켓 사용 실패: {}", assigned.message());
        co_return;
    }
    auto active = std::make_shared<std::atomic<std::size_t>>(0);
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) {
            co_return;
        }
        if (ec) {
            // Out of descriptors and the like: a moment later the next accept may succeed.
            log::debug(k_target, "제어 소켓 accept 실패: {}", ec.message());
            co_await runtime::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        unsigned uid = 0;
        if (!peer_allowed(socket.native_handle(), uid)) {
            log::warn(k_target, "다른 사용자(uid {})의 제어 요청 거부", uid);
            const auto refusal = control_error_answer("이 사용자의 요청은 받지 않습니다") + "\n";
            // Never waits: the answer fits the socket's buffer or is dropped.
            (void)::send(socket.native_handle(), refusal.data(), refusal.size(),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
            continue;
        }
        if (active->load() >= options.max_connections) {
            log::debug(k_target, "제어 연결이 너무 많아 새 연결을 닫습니다");
            continue;
        }
        active->fetch_add(1);
        runtime::spawn(executor, serve_connection(std::move(socket), handlers, options, active),
                       "제어 요청");
    }
}

}  // namespace vantora::autostart
