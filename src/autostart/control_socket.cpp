#include "autostart/control_socket.hpp"

#include <fcntl.h>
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
#include <tuple>
#include <utility>

#include "files/umask_scope.hpp"
#include "log/log.hpp"

namespace vantora::autostart {
namespace {

constexpr std::string_view k_target = "VantoraHelper::autostart";

// The socket file's identity, or {0, 0} when there is none.
std::pair<dev_t, ino_t> socket_file(int folder, const char* name) {
    struct stat st{};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
        return {0, 0};
    }
    return {st.st_dev, st.st_ino};
}

}  // namespace

std::optional<ControlListener> ControlListener::listen(const InstanceFolder& folder) {
    const auto path = folder.path() / k_control_socket_name;
    auto address = folder.socket_address(k_control_socket_name);
    if (!address) {
        log::warn(k_target, "제어 소켓 경로가 너무 깁니다: {}", path.string());
        return std::nullopt;
    }
    ControlListener listener;
    listener.m_path = path;
    listener.m_folder = files::Fd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    listener.m_socket = files::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.m_folder || !listener.m_socket) {
        log::warn(k_target, "제어 소켓 생성 실패: {}", std::strerror(errno));
        return std::nullopt;
    }
    // We hold the instance lock, so a socket file here belongs to an agent that is gone.
    ::unlinkat(folder.fd(), k_control_socket_name, 0);
    // Only this user may connect: the socket file is created without group or other bits.
    int bound = 0;
    int bind_errno = 0;
    {
        files::UmaskScope owner_only(0077);
        bound = ::bind(listener.m_socket.get(), reinterpret_cast<const sockaddr*>(&*address),
                       sizeof *address);
        bind_errno = errno;
    }
    if (bound != 0 || ::listen(listener.m_socket.get(), 8) != 0) {
        log::warn(k_target, "제어 소켓 열기 실패: {}",
                  std::strerror(bound != 0 ? bind_errno : errno));
        listener.m_socket.reset();  // nothing of ours to remove
        return std::nullopt;
    }
    std::tie(listener.m_device, listener.m_inode) =
        socket_file(listener.m_folder.get(), k_control_socket_name);
    listener.m_show = files::Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!listener.m_show) {
        log::warn(k_target, "창 보이기 eventfd 생성 실패: {}", std::strerror(errno));
        return std::nullopt;
    }
    log::debug(k_target, "제어 소켓 대기: {}", path.string());
    return listener;
}

std::optional<ControlListener> ControlListener::listen(const std::filesystem::path& folder) {
    auto opened = InstanceFolder::open_existing(folder);
    if (!opened) {
        log::warn(k_target, "제어 소켓 폴더를 열 수 없습니다: {}: {}", folder.string(),
                  std::strerror(opened.error()));
        return std::nullopt;
    }
    return listen(*opened);
}

ControlListener::~ControlListener() {
    if (!m_socket) {
        return;
    }
    m_socket.reset();
    // Only the file this listener bound: should anything have put another in its place, that
    // one is not ours to remove.
    const auto now = socket_file(m_folder.get(), k_control_socket_name);
    if (m_inode != 0 && now == std::pair{m_device, m_inode}) {
        ::unlinkat(m_folder.get(), k_control_socket_name, 0);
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

Result<files::Fd, ConnectFailure> connect_control_socket(const InstanceFolder& folder) {
    const auto address = folder.socket_address(k_control_socket_name);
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

Result<files::Fd, ConnectFailure> connect_control_socket(const std::filesystem::path& folder) {
    const auto opened = InstanceFolder::open_existing(folder);
    if (!opened) {
        return ConnectFailure{ConnectFailure::Step::folder, opened.error()};
    }
    return connect_control_socket(*opened);
}

bool request_show(const InstanceFolder& folder) {
    const auto connected = connect_control_socket(folder);
    if (connected) {
        static constexpr char k_request[] = "show\n";
        (void)::send(connected->get(), k_request, sizeof k_request - 1, MSG_NOSIGNAL);
    }
    return connected.has_value();
}

bool request_show(const std::filesystem::path& folder) {
    const auto opened = InstanceFolder::open_existing(folder);
    return opened && request_show(*opened);
}

}  // namespace vantora::autostart
