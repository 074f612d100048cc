#include "autostart/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantora::autostart {

InstanceLock InstanceLock::acquire(const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        return InstanceLock(Outcome::Unguarded, {}, "이 사용자만 쓸 수 있는 폴더가 없습니다");
    }
    const auto path = *folder / k_lock_name;
    files::Fd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        return InstanceLock(Outcome::Unguarded, {}, std::strerror(errno));
    }
    // The folder is private, so only root could have put a file of someone else's here; a lock
    // that another account holds must never stop this user's agent.
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        return InstanceLock(Outcome::Unguarded, {}, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return InstanceLock(Outcome::Unguarded, {},
                            path.string() + "은(는) 이 사용자의 일반 파일이 아닙니다");
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return InstanceLock(Outcome::AlreadyRunning, {});
        }
        return InstanceLock(Outcome::Unguarded, {}, std::strerror(errno));
    }
    return InstanceLock(Outcome::Acquired, std::move(fd));
}

}  // namespace vantora::autostart
