#include "autostart/show_request.hpp"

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

#include "fs/umask_scope.hpp"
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

std::optional<ShowRequestListener> ShowRequestListener::listen(
    const std::filesystem::path& folder) {
    const auto path = folder / k_show_socket_name;
    auto address = address_of(path);
    if (!address) {
        log::warn(k_target, "창 보이기 소켓 경로가 너무 깁니다: {}", path.string());
        return std::nullopt;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log::warn(k_target, "창 보이기 소켓 생성 실패: {}", std::strerror(errno));
        return std::nullopt;
    }
    // We hold the instance lock, so a socket file here belongs to an agent that is gone.
    ::unlink(path.c_str());
    // Only this user may connect: the socket file is created without group or other bits.
    int bound = 0;
    int bind_errno = 0;
    {
        fs::UmaskScope owner_only(0077);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        bind_errno = errno;
    }
    if (bound != 0 || ::listen(fd, 8) != 0) {
        log::warn(k_target, "창 보이기 소켓 열기 실패: {}",
                  std::strerror(bound != 0 ? bind_errno : errno));
        ::close(fd);
        return std::nullopt;
    }
    const int show_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (show_fd < 0) {
        log::warn(k_target, "창 보이기 eventfd 생성 실패: {}", std::strerror(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    log::debug(k_target, "창 보이기 소켓 대기: {}", path.string());
    return ShowRequestListener(fd, show_fd, path);
}

ShowRequestListener::ShowRequestListener(ShowRequestListener&& other) noexcept
    : m_fd(other.m_fd), m_show_fd(other.m_show_fd), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
    other.m_show_fd = -1;
}

ShowRequestListener::~ShowRequestListener() {
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    if (m_show_fd >= 0) {
        ::close(m_show_fd);
    }
}

void ShowRequestListener::notify_show() {
    const std::uint64_t one = 1;
    (void)!::write(m_show_fd, &one, sizeof one);
}

int ShowRequestListener::take_requests() {
    std::uint64_t count = 0;
    if (::read(m_show_fd, &count, sizeof count) != sizeof count) {
        return 0;
    }
    return static_cast<int>(std::min<std::uint64_t>(count, 1000));
}

bool request_show(const std::filesystem::path& folder) {
    auto address = address_of(folder / k_show_socket_name);
    if (!address) {
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A Unix stream connect either completes at once or fails (EAGAIN: the agent's queue is full).
    bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    if (connected) {
        static constexpr char k_request[] = "show\n";
        (void)::send(fd, k_request, sizeof k_request - 1, MSG_NOSIGNAL);
    }
    ::close(fd);
    return connected;
}

}  // namespace vantora::autostart
