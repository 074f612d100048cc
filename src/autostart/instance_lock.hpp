#pragma once
// One agent per user: an exclusive flock on a lock file in the user's private runtime folder
// (platform/folders.hpp).
#include <filesystem>
#include <optional>
#include <string>

#include "files/file.hpp"

namespace vantora::autostart {

/// The lock file's name in the runtime folder.
inline constexpr const char* k_lock_name = "kr.vantorahelper.agent.lock";

class InstanceLock {
  public:
    enum class Outcome {
        Acquired,       // this process holds the lock
        Unguarded,      // no lock file could be used; running without a guard (problem() says why)
        AlreadyRunning  // another process holds it
    };

    /// Opens (never truncates) folder/kr.vantorahelper.agent.lock, without following a link,
    /// and tries the lock. A file that is not a regular file owned by this user is not used.
    /// Without a folder, or when the file cannot be used, the outcome is Unguarded. With
    /// AlreadyRunning nothing is held. Logs nothing: start-up reports the outcome.
    static InstanceLock acquire(const std::optional<std::filesystem::path>& folder);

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
