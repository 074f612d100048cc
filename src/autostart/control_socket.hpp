#pragma once
// The control socket: how other starts reach the agent that holds the instance lock, a Unix
// stream socket beside the lock file, created owner-only. A second start asks the window to show
// itself; the commands --status and --check ask for the agent's state and for checks
// (autostart/control_request.hpp). The runtime serves the socket (autostart/control_server.hpp);
// a show request reaches the window through an eventfd that its event loop watches.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "autostart/instance_folder.hpp"
#include "files/file.hpp"
#include "runtime/result.hpp"

namespace vantora::autostart {

/// The socket's name in the lock folder.
inline constexpr const char* k_control_socket_name = "kr.vantorahelper.agent.sock";

class ControlListener {
  public:
    /// Binds and listens on kr.vantorahelper.agent.sock in `folder`, replacing a socket file left
    /// by an agent that ended without removing it (only the lock holder calls this). Empty after
    /// a failure, which is logged at WARN: the agent then runs without the control socket.
    static std::optional<ControlListener> listen(const InstanceFolder& folder);
    /// The same in the folder at `path` (InstanceFolder::open_existing).
    static std::optional<ControlListener> listen(const std::filesystem::path& folder);

    ControlListener(ControlListener&& other) noexcept = default;
    ControlListener& operator=(ControlListener&&) = delete;
    /// Closes the socket and removes its file, unless the file is no longer the one it bound.
    ~ControlListener();

    /// The listening socket (non-blocking), which the control server serves.
    int listening_fd() const { return m_socket.get(); }
    /// Non-blocking; readable while a show request is pending.
    int fd() const { return m_show.get(); }
    /// Marks a show request as pending; any thread.
    void notify_show();
    /// Takes the pending show requests without waiting; how many there were.
    int take_requests();
    /// Where the socket is.
    const std::filesystem::path& path() const { return m_path; }

  private:
    ControlListener() = default;
    files::Fd m_socket;
    files::Fd m_show;
    std::filesystem::path m_path;
    // The folder (a descriptor of its own) and the socket file this listener bound there.
    files::Fd m_folder;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

/// Why connect_control_socket failed: the step and its errno.
struct ConnectFailure {
    enum class Step {
        folder,   // the folder cannot be opened (ENOENT: it is not there; EINVAL: relative path)
        address,  // the socket's path does not fit a socket address
        socket,   // no socket could be made
        connect,  // the connect itself (ENOENT, ECONNREFUSED: nothing listens; EAGAIN: queue full)
    };
    Step step = Step::connect;
    int error = 0;
};

/// Connects a non-blocking stream socket to the control socket in `folder`. Never waits: a Unix
/// stream connect either completes at once or fails.
Result<files::Fd, ConnectFailure> connect_control_socket(const InstanceFolder& folder);
/// The same in the folder at `path`, which must be absolute; never creates it.
Result<files::Fd, ConnectFailure> connect_control_socket(const std::filesystem::path& folder);

/// Asks the agent listening in `folder` to show its window. Never waits: false when no agent
/// listens there or its queue is full.
bool request_show(const InstanceFolder& folder);
/// The same in the folder at `path`, which must be absolute.
bool request_show(const std::filesystem::path& folder);

}  // namespace vantora::autostart
