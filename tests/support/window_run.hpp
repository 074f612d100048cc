#pragma once
// One run of a window probe (the real window without the agent's background work:
// tests/main/window_probe.cpp, tests/app/pages_probe.cpp) on the tests' own X server, with a
// folder of its own for the probe's log, the FIFO it reads commands from and its TMPDIR.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support.hpp"
#include "x11_windows.hpp"

namespace vantora::test {

class WindowRun {
  public:
    using Env = std::map<std::string, std::string>;

    /// How started() knows that the probe's window is shown.
    enum class Shown {
        /// The main window (found by its class) is viewable.
        main_window,
        /// Exactly one viewable window carries the agent's title.
        one_titled,
        /// At least one viewable window carries the agent's title (the first one counts).
        titled,
    };

    struct Options {
        /// The environment variable that names the probe binary.
        std::string probe_variable = "VANTORA_WINDOW_PROBE";
        /// Added to the probe's environment.
        Env env{};
        /// Called with the run's folder before the probe starts: lays out files there and adds
        /// the environment that points the probe at them.
        std::function<void(const std::filesystem::path& dir, Env& env)> prepare{};
        /// How long wait_for_log() waits when not told.
        std::chrono::milliseconds log_limit = std::chrono::seconds(10);
        /// How long started() waits for the probe to be ready and for its first frame (each);
        /// the log limit when 0.
        std::chrono::milliseconds start_limit{0};
        Shown shown = Shown::main_window;
    };

    /// The binary named by `variable` ("" when it is not set).
    static std::string probe_binary(const std::string& variable = "VANTORA_WINDOW_PROBE");

    /// The probe of $VANTORA_WINDOW_PROBE with `env` added.
    explicit WindowRun(Env env = {});
    explicit WindowRun(Options options);
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    int pid() const { return m_process->pid(); }
    Process& process() { return *m_process; }
    /// The run's folder.
    const std::filesystem::path& dir() const { return m_dir.path(); }
    /// The probe's TMPDIR.
    std::filesystem::path tmp() const { return m_dir.path() / "tmp"; }
    std::string log() const { return read_file(m_log); }

    /// Whether `text` shows up in the log (`times` times) within the run's log limit.
    bool wait_for_log(const std::string& text) { return wait_for_log(text, m_log_limit); }
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit,
                      std::size_t times = 1);

    /// Hands the probe one command line.
    void send(const std::string& command);

    /// Waits for the probe to be ready, to draw its first frame and to show its window; the
    /// window, or None when it never showed.
    Window started(X11Windows& x);

    /// Quits through the tray menu and expects a clean exit.
    void quit();

  private:
    TempDir m_dir;
    std::filesystem::path m_log;
    std::filesystem::path m_fifo;
    std::chrono::milliseconds m_log_limit;
    std::chrono::milliseconds m_start_limit;
    Shown m_shown;
    std::unique_ptr<Process> m_process;
};

}  // namespace vantora::test
