#pragma once
// The npm socket.io server of tests/peers/socketio_server.js as a child process on a free
// loopback port, with the JSON lines it records.
#include <csignal>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.hpp"

namespace vantora::test {

using PeerEnv = std::map<std::string, std::string>;

class SocketIoPeer {
  public:
    /// Starts the server with extra environment (ACK_MODE, REFUSE, PING_INTERVAL, ...) and waits
    /// until it listens. `port` 0 picks a free one. Throws when it does not come up.
    explicit SocketIoPeer(PeerEnv env = {}, unsigned short port = 0)
        : m_port(port ? port : free_port()) {
        env["PORT"] = std::to_string(m_port);
        env["RECORD_FILE"] = (m_dir.path() / "record.jsonl").string();
        m_process = std::make_unique<Process>(
            std::vector<std::string>{"node",
                                     source_path("tests/peers/socketio_server.js").string()},
            env, m_dir.path() / "server.log");
        if (!eventually([&] { return !of_type("listening").empty(); }, std::chrono::seconds(15))) {
            throw std::runtime_error("socket.io peer did not start: " +
                                     read_file(m_dir.path() / "server.log"));
        }
    }

    unsigned short port() const { return m_port; }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/socket.io/?EIO=4";
    }

    /// Every recorded line, in order.
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> out;
        const auto text = read_file(m_dir.path() / "record.jsonl");
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) {
                break;  // a line still being written
            }
            auto line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
            if (!line.is_discarded()) {
                out.push_back(std::move(line));
            }
            start = end + 1;
        }
        return out;
    }
    std::vector<nlohmann::json> of_type(const std::string& type) const {
        std::vector<nlohmann::json> out;
        for (auto& r : records()) {
            if (r.value("type", "") == type) {
                out.push_back(r);
            }
        }
        return out;
    }
    /// The received events of one name.
    std::vector<nlohmann::json> events(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (auto& r : of_type("event")) {
            if (r.value("event", "") == name) {
                out.push_back(r);
            }
        }
        return out;
    }

    void signal(int sig) { m_process->signal(sig); }
    /// Kills the server outright (SIGKILL) and waits for it.
    void kill() {
        m_process->signal(SIGKILL);
        m_process->wait(std::chrono::seconds(5));
    }
    const std::filesystem::path& folder() const { return m_dir.path(); }

  private:
    TempDir m_dir;
    unsigned short m_port;
    std::unique_ptr<Process> m_process;
};

}  // namespace vantora::test
