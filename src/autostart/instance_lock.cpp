#include "autostart/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantora::autostart {

InstanceLock InstanceLock::acquire(const InstanceFolder& folder) {
    const auto path = folder.path() / k_lock_name;
    files::Fd fd(::openat(folder.fd(), k_lock_name,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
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

bool InstanceLock::held_elsewhere(const InstanceFolder& folder) {
    const files::Fd fd(
        ::openat(folder.fd(), k_lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // A shared lock for a moment: refused only while an agent holds its exclusive one.
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace vantora::autostart
