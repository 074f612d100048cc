#pragma once
// A local FTP server task on loopback with its own folder, port and passive range, and helpers
// that run real FTP clients (curl, lftp, python's ftplib) against it.
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "ftp/local_server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "support.hpp"

namespace vantora::test {

struct ClientRun {
    int status = -1;
    std::string output;
};

/// Runs a client to its end (at most `limit`), stdout and stderr together.
ClientRun run_client(const std::vector<std::string>& argv,
                     std::chrono::seconds limit = std::chrono::seconds(60));

/// Runs python3 with the ftplib prelude (HOST, PORT, connect(), code()) and `body`.
ClientRun run_python(unsigned short port, const std::string& body);
/// The command line run_python runs, for a client started as a Process.
std::vector<std::string> python_command(unsigned short port, const std::string& body);

class LocalFtp {
  public:
    /// Config with the server's port, a 4-port passive range and the storage folder dir/scan;
    /// `adjust` may change it before the start.
    explicit LocalFtp(std::function<void(config::Config&)> adjust = {},
                      ftp::LocalServerOptions options = {});
    ~LocalFtp();

    /// Starts the task and, unless told otherwise, waits until the port accepts connections.
    void start(bool wait_listening = true);
    /// Fires the stop signal and waits for the task to end.
    void stop();
    /// True when the task has ended on its own.
    bool finished(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    runtime::Runtime rt{2};
    TempDir dir;
    std::filesystem::path root;
    unsigned short port = 0;
    unsigned short passive_first = 0;
    std::shared_ptr<config::SharedConfig> config;
    ftp::LocalServerOptions options;

    std::string url(const std::string& path = "/") const;

  private:
    std::optional<runtime::StopSender> m_stop;
    std::future<void> m_task;
};

/// True when a TCP connection to 127.0.0.1:port is accepted.
bool can_connect(unsigned short port);

}  // namespace vantora::test
