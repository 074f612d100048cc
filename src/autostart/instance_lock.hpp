#pragma once
// One agent per user: an exclusive flock on a lock file in the user's temporary folder.
#include <filesystem>
#include <optional>

namespace vantora::autostart {

class InstanceLock {
  public:
    enum class Outcome {
        Acquired,       // this process holds the lock
        Unguarded,      // the lock file could not be opened; running without a guard
        AlreadyRunning  // another process holds it
    };

    /// TMPDIR when set, else XDG_RUNTIME_DIR, else /tmp.
    static std::filesystem::path default_folder();

    /// Opens (never truncates) folder/kr.vantorahelper.agent.lock and tries the lock, logging
    /// as start-up does. With AlreadyRunning nothing is held.
    static InstanceLock acquire(const std::filesystem::path& folder);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    Outcome outcome() const { return m_outcome; }
    /// Closes the descriptor, which releases the lock.
    void release();

  private:
    InstanceLock(Outcome outcome, int fd) : m_outcome(outcome), m_fd(fd) {}
    Outcome m_outcome;
    int m_fd;
};

}  // namespace vantora::autostart
