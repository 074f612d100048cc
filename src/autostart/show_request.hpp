#pragma once
// How other starts reach the agent that holds the instance lock: a Unix stream socket beside the
// lock file, created owner-only. A second start asks the window to show itself; the commands
// --status and --check ask for the agent's state and for checks (autostart/control_request.hpp).
// The runtime serves the socket (autostart/control_server.hpp); a show request reaches the
// window through an eventfd that its event loop watches.
#include <filesystem>
#include <optional>

namespace vantora::autostart {

/// The socket's name in the lock folder.
inline constexpr const char* k_show_socket_name = "kr.vantorahelper.agent.sock";

class ShowRequestListener {
  public:
    /// Binds and listens on folder/kr.vantorahelper.agent.sock, replacing a socket file left by an
    /// agent that ended without removing it (only the lock holder calls this). Empty after a
    /// failure, which is logged at WARN: the agent then runs without the show path.
    static std::optional<ShowRequestListener> listen(const std::filesystem::path& folder);

    ShowRequestListener(ShowRequestListener&& other) noexcept;
    ShowRequestListener& operator=(ShowRequestListener&&) = delete;
    /// Closes the socket and removes its file.
    ~ShowRequestListener();

    /// The listening socket (non-blocking), which the control server serves.
    int listening_fd() const { return m_fd; }
    /// Non-blocking; readable while a show request is pending.
    int fd() const { return m_show_fd; }
    /// Marks a show request as pending; any thread.
    void notify_show();
    /// Takes the pending show requests without waiting; how many there were.
    int take_requests();
    /// Where the socket is.
    const std::filesystem::path& path() const { return m_path; }

  private:
    ShowRequestListener(int fd, int show_fd, std::filesystem::path path)
        : m_fd(fd), m_show_fd(show_fd), m_path(std::move(path)) {}
    int m_fd;
    int m_show_fd;
    std::filesystem::path m_path;
};

/// Asks the agent listening in `folder` to show its window. Never waits: false when no agent
/// listens there or its queue is full.
bool request_show(const std::filesystem::path& folder);

}  // namespace vantora::autostart
