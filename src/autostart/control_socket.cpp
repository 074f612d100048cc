#include "autostart/control_socket.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "files/umask_scope.hpp"
#include "log/log.hpp"

namespace vantora::autostart {
namespace {

constexpr std::string_view k_target = "VantoraHelper::autostart";

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

std::optional<ControlListener> ControlListener::listen(const std::filesystem::path& folder) {
    const auto path = folder / k_control_socket_name;
    auto address = address_of(path);
    if (!address) {
        log::warn(k_target, "창 보이기 소켓 경로가 너무 깁니다: {}", path.string());
        return std::nullopt;
    }
    files::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        log::warn(k_target, "창 보이기 소켓 생성 실패: {}", std::strerror(errno));
        return std::nullopt;
    }
    // We hold the instance lock, so a socket file here belongs to an agent that is gone.
    ::unlink(path.c_str());
    // Only this user may connect: the socket file is created without group or other bits.
    int bound = 0;
    int bind_errno = 0;
    {
        files::UmaskScope owner_only(0077);
        bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        bind_errno = errno;
    }
    if (bound != 0 || ::listen(socket.get(), 8) != 0) {
        log::warn(k_target, "창 보이기 소켓 열기 실패: {}",
                  std::strerror(bound != 0 ? bind_errno : errno));
        return std::nullopt;
    }
    files::Fd show(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!show) {
        log::warn(k_target, "창 보이기 eventfd 생성 실패: {}", std::strerror(errno));
        socket.reset();
        ::unlink(path.c_str());
        return std::nullopt;
    }
    log::debug(k_target, "창 보이기 소켓 대기: {}", path.string());
    return ControlListener(std::move(socket), std::move(show), path);
}

ControlListener::~ControlListener() {
    if (m_socket) {
        m_socket.reset();
        ::unlink(m_path.c_str());
    }
}

void ControlListener::notify_show() {
    const std::uint64_t one = 1;
    (void)!::write(m_show.get(), &one, sizeof one);
}

int ControlListener::take_requests() {
    std::uint64_t count = 0;
    if (::read(m_show.get(), &count, sizeof count) != sizeof count) {
        return 0;
    }
    return static_cast<int>(std::min<std::uint64_t>(count, 1000));
}

Result<files::Fd, ConnectFailure> connect_control_socket(const std::filesystem::path& folder) {
    const auto address = address_of(folder / k_control_socket_name);
    if (!address) {
        return ConnectFailure{ConnectFailure::Step::address, ENAMETOOLONG};
    }
    files::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        return ConnectFailure{ConnectFailure::Step::socket, errno};
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
        0) {
        return ConnectFailure{ConnectFailure::Step::connect, errno};
    }
    return socket;
}

bool request_show(const std::filesystem::path& folder) {
    const auto connected = connect_control_socket(folder);
    if (connected) {
        static constexpr char k_request[] = "show\n";
        (void)::send(connected->get(), k_request, sizeof k_request - 1, MSG_NOSIGNAL);
    }
    return connected.has_value();
}

}  // namespace vantora::autostart
