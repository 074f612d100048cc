#pragma once
// One agent per user: an exclusive flock on a lock file in the user's private instance folder
// (platform/folders.hpp, autostart/instance_folder.hpp).
#include <string>

#include "autostart/instance_folder.hpp"
#include "files/file.hpp"

namespace vantora::autostart {

/// The lock file's name in the instance folder.
inline constexpr const char* k_lock_name = "kr.vantorahelper.agent.lock";

class InstanceLock {
  public:
    enum class Outcome {
        Acquired,       // this process holds the lock
        Unguarded,      // no lock file could be used; running without a guard (problem() says why)
        AlreadyRunning  // another process holds it
    };

    /// Opens (never truncates) kr.vantorahelper.agent.lock in `folder`, without following a
    /// link, and tries the lock. A file that is not a regular file owned by this user is not
    /// used. When the file cannot be used, the outcome is Unguarded. With AlreadyRunning nothing
    /// is held. Logs nothing: start-up reports the outcome.
    static InstanceLock acquire(const InstanceFolder& folder);
    /// Unguarded, for when no folder could be used: `problem` says why.
    static InstanceLock unguarded(std::string problem) {
        return InstanceLock(Outcome::Unguarded, {}, std::move(problem));
    }
    /// True when another process holds the lock file in `folder`. Never creates the file, and
    /// holds nothing afterwards.
    static bool held_elsewhere(const InstanceFolder& folder);

    InstanceLock(InstanceLock&& other) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock() = default;

    Outcome outcome() const { return m_outcome; }
    /// With Unguarded: why the lock file could not be used.
    const std::string& problem() const { return m_problem; }
    /// Closes the descriptor, which releases the lock.
    void release() { m_fd.reset(); }

  private:
    InstanceLock(Outcome outcome, files::Fd fd, std::string problem = {})
        : m_outcome(outcome), m_fd(std::move(fd)), m_problem(std::move(problem)) {}
    Outcome m_outcome;
    files::Fd m_fd;
    std::string m_problem;
};

}  // namespace vantora::autostart
