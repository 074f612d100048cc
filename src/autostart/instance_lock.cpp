#include "autostart/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/log.hpp"

namespace vantora::autostart {

namespace {
constexpr std::string_view k_target = "VantoraHelper::autostart";
constexpr const char* k_lock_name = "kr.vantorahelper.agent.lock";
}  // namespace

std::filesystem::path InstanceLock::default_folder() {
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
            return v;
        }
    }
    return "/tmp";
}

InstanceLock InstanceLock::acquire(const std::filesystem::path& folder) {
    const auto path = folder / k_lock_name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        log::warn(k_target, "인스턴스 lock 파일 열기 실패: {} — 가드 없이 진행",
                  std::strerror(errno));
        return InstanceLock(Outcome::Unguarded, ::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        log::info(k_target, "이미 다른 인스턴스가 실행 중 — 이 인스턴스는 종료합니다");
        ::close(fd);
        return InstanceLock(Outcome::AlreadyRunning, -1);
    }
    log::debug(k_target, "단일 인스턴스 lock 획득: {}", path.string());
    return InstanceLock(Outcome::Acquired, fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_outcome(other.m_outcome), m_fd(other.m_fd) {
    other.m_fd = -1;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace vantora::autostart
