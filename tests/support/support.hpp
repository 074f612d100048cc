#pragma once
// Shared test helpers: temporary folders, running a coroutine to completion, child processes
// (test peers) and free loopback ports.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace vantora::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool k_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool k_sanitized = true;
#else
inline constexpr bool k_sanitized = false;
#endif
#else
inline constexpr bool k_sanitized = false;
#endif

/// A fresh owner-only folder under the system temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

/// Runs `task` on the runtime and waits for it (at most `limit`; throws on time-out).
template <class T>
T run(runtime::Runtime& rt, runtime::Task<T> task,
      std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto future = boost::asio::co_spawn(runtime::own_strand(rt.executor()), std::move(task),
                                        boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
        throw std::runtime_error("test task did not finish in time");
    }
    return future.get();
}

/// A child process; killed (SIGTERM, then SIGKILL) and reaped when destroyed.
class Process {
  public:
    /// Starts argv with extra environment variables; stdout and stderr go to `log_file` when
    /// given, else they are inherited.
    Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
            std::filesystem::path log_file = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return m_pid; }
    /// Sends a signal; the process stays owned.
    void signal(int sig);
    /// Waits for the exit (at most `limit`); the exit status, or -1 on time-out, 128+n for a
    /// signal.
    int wait(std::chrono::milliseconds limit);
    bool running();

  private:
    int m_pid = -1;
    int m_status = -1;
    bool m_reaped = false;
};

/// A command run to its end, its standard output and standard error kept apart.
struct Ran {
    int status = -1;  // as Process::wait gives it: -1 when it did not end within the limit
    std::string out;
    std::string err;
};

/// Runs a program (argv, no shell) with extra environment to its end, at most `limit` (then it
/// is killed).
Ran run_apart(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(40));

/// `binary` with `args`, under `env -u` so that no display of the test's own environment
/// (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY) reaches it.
std::vector<std::string> without_display(const std::string& binary,
                                         std::vector<std::string> args = {});

/// Runs a program (argv, no shell) with extra environment to its end; its standard output.
std::string run_tool(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env = {});

/// A TCP port on 127.0.0.1 that nothing listens on right now.
unsigned short free_port();

/// A UDP port that nothing is bound to right now on any of these addresses.
unsigned short free_udp_port(const std::vector<std::string>& addresses = {"127.0.0.1"});

/// Polls `predicate` every 20 ms until true or `limit` passes.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

/// The processes whose parent is `pid` (any of its threads), as listed by /proc.
std::vector<int> child_processes(int pid);

/// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

/// The agent's settings folder for an agent whose $HOME is `home`, created, with a hosts.json
/// that points every service host at 127.0.0.1.
std::filesystem::path prepare_agent_home(const std::filesystem::path& home);

/// An entry of a started program's environment that the test support takes for itself: the
/// program runs with the password database giving its account this home (account_home.sh), so
/// that its agent's instance folder is under it. Not passed on; empty for none.
inline constexpr const char* k_account_home = "VANTORA_TEST_ACCOUNT_HOME";

/// The environment of an agent process whose $HOME is `home`, and whose account's home is
/// `home` too (k_account_home): its files under `home`, no session bus, a plain log at the
/// default level and the test CA trusted; `extra` adds or overrides.
std::map<std::string, std::string> agent_environment(
    const std::filesystem::path& home, const std::map<std::string, std::string>& extra = {});

/// The instance folder (lock and control socket) of an agent on this machine whose account's
/// home is `home` (k_account_home).
std::filesystem::path instance_folder_of(const std::filesystem::path& home);

/// The octets that a text of hexadecimal digit pairs stands for ("80001f88" → 4 octets).
inline std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

/// Absolute path of a file under the source tree.
std::filesystem::path source_path(const std::string& relative);

}  // namespace vantora::test
