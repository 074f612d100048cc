#pragma once
// How a second start reaches the agent that holds the instance lock: a Unix stream socket beside
// the lock file. Every connection is one request to show and raise the window; nothing else
// travels over it, so a stray connection can at worst bring the window to the front.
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

    /// Non-blocking; readable when a request is pending.
    int fd() const { return m_fd; }
    /// Accepts every pending connection without waiting; how many there were.
    int take_requests();

  private:
    ShowRequestListener(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::filesystem::path m_path;
};

/// Asks the agent listening in `folder` to show its window. Never waits: false when no agent
/// listens there or its queue is full.
bool request_show(const std::filesystem::path& folder);

}  // namespace vantora::autostart
