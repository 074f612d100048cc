#pragma once
// tinyproxy (the Debian package) on a free loopback port as the office's HTTP proxy, with an
// optional Basic account, logging every request it passes on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support.hpp"

namespace vantora::test {

class TinyproxyPeer {
  public:
    /// Starts tinyproxy in the foreground and waits until it accepts connections. Throws when
    /// it does not come up.
    explicit TinyproxyPeer(std::string user = {}, std::string password = {}) : m_port(free_port()) {
        std::string conf = "Port " + std::to_string(m_port) +
                           "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 50\n"
                           "LogLevel Info\nLogFile \"" +
                           (m_dir.path() / "tinyproxy.log").string() + "\"\nPidFile \"" +
                           (m_dir.path() / "tinyproxy.pid").string() + "\"\n";
        if (!user.empty()) {
            conf += "BasicAuth " + user + " " + password + "\n";
        }
        write_file(m_dir.path() / "tinyproxy.conf", conf);
        m_process = std::make_unique<Process>(
            std::vector<std::string>{"tinyproxy", "-d", "-c",
                                     (m_dir.path() / "tinyproxy.conf").string()},
            std::map<std::string, std::string>{}, m_dir.path() / "stderr.log");
        if (!eventually([&] { return port_open(m_port); }, std::chrono::seconds(10))) {
            throw std::runtime_error("tinyproxy did not start: " +
                                     read_file(m_dir.path() / "stderr.log"));
        }
    }

    unsigned short port() const { return m_port; }
    /// "http://[user:password@]127.0.0.1:port"
    std::string url(const std::string& credentials = {}) const {
        return "http://" + (credentials.empty() ? "" : credentials + "@") +
               "127.0.0.1:" + std::to_string(m_port);
    }
    /// The proxy's log: one "Request (file descriptor n): GET http://..." or "CONNECT host:port"
    /// line per request passed on.
    std::string log() const { return read_file(m_dir.path() / "tinyproxy.log"); }

  private:
    static bool port_open(unsigned short port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool open =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return open;
    }

    TempDir m_dir;
    unsigned short m_port;
    std::unique_ptr<Process> m_process;
};

}  // namespace vantora::test
