#pragma once
// SIGINT and SIGTERM as quit requests for the whole life of the process. A handler installed on
// the first line of main notes the signal and makes one descriptor readable for good: the event
// loop watches it and takes the quit item's path, and a watcher thread ends the process (after
// "종료", status 0) when that path has not ended it within a grace period, so a start-up or
// quit that stalls cannot keep the agent alive. The handler is never removed, so a repeated
// signal is only noted again and never takes the default action.
#include <chrono>
#include <thread>

namespace vantora::main::quit_signal {

inline constexpr std::chrono::milliseconds k_grace{1500};

/// First line of main: installs the handler (async-signal-safe: an atomic flag and a write),
/// then unblocks the two signals, so one that was held pending across an exec (hold()) arrives
/// now, at this handler.
void install();
/// Blocks the two signals in the calling thread, for an exec: pending ones survive it, and one
/// the handler already noted is made pending again.
void hold();
/// Unblocks them again (the exec failed); a signal held meanwhile arrives at the handler.
void release();
/// The watcher thread's owner: releasing it stops and joins the thread. Keep it until the last
/// step of the quit, so a release that stalls is still bounded.
class Watch {
  public:
    Watch() = default;
    explicit Watch(std::thread thread) : m_thread(std::move(thread)) {}
    Watch(Watch&&) = default;
    Watch& operator=(Watch&&) = delete;
    ~Watch();

  private:
    std::thread m_thread;
};

/// Once the process may start threads: starts the watcher (the one thread that takes the two
/// signals) and blocks them in the calling thread, which every later thread inherits.
[[nodiscard]] Watch start_watch(std::chrono::milliseconds grace = k_grace);
/// True once a quit signal arrived.
bool requested();
/// Readable from the first quit signal on (never drained); -1 before install().
int descriptor();
/// Logs "종료" (target VantoraHelper) the first time it is called, from whichever thread.
void log_ended();

}  // namespace vantora::main::quit_signal
