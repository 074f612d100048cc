#include "autostart/instance_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/folders.hpp"

namespace vantora::autostart {
namespace {

std::optional<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

Result<InstanceFolder, int> InstanceFolder::open_existing(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return EINVAL;
    }
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        return errno;
    }
    return InstanceFolder(std::move(fd), path, st);
}

Result<InstanceFolder, std::string> InstanceFolder::open_private(const std::filesystem::path& path,
                                                                 bool create) {
    if (create) {
        if (auto failed = platform::make_private_folder(path); !failed.empty()) {
            return failed;
        }
    }
    auto opened = open_existing(path);
    if (!opened) {
        return path.string() + ": " + std::strerror(opened.error());
    }
    if (opened->m_owner != ::geteuid() || (opened->m_mode & 0077) != 0) {
        return path.string() + ": 이 사용자만 쓸 수 있는 폴더가 아닙니다";
    }
    return std::move(*opened);
}

std::optional<sockaddr_un> InstanceFolder::socket_address(std::string_view name) const {
    // The descriptor's entry leads to this folder whatever its path now names; without /proc (a
    // chroot) the path checked at open is the next best.
    const auto through_fd = "/proc/self/fd/" + std::to_string(m_fd.get());
    struct stat st{};
    if (::stat(through_fd.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) {
        return address_of(through_fd + "/" + std::string(name));
    }
    return address_of((m_path / name).string());
}

}  // namespace vantora::autostart
