#pragma once
// A loopback HTTPS stand-in for the CloudFTP web service (tests/peers/cloudftp_peer.py): serves
// "/createHelperFTPUser", "/getFileList" and "/getFile" from a folder, answers as a behaviour
// file says (status, body, delay, a stall in mid-body) and records every request.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"

namespace vantora::test {

struct PeerRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> form;
    nlohmann::json headers;

    /// The value of a form field ("" when absent).
    std::string field(const std::string& name) const {
        for (const auto& [key, value] : form) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }
};

class CloudPeer {
  public:
    CloudPeer()
        : m_process({python(), source_path("tests/peers/cloudftp_peer.py").string(), "--state",
                     m_state.path().string(), "--tls", test_ca_folder().string()},
                    {}, m_state.path() / "peer.log") {
        const auto port_file = m_state.path() / "port";
        if (!eventually([&] { return std::filesystem::exists(port_file); })) {
            throw std::runtime_error("cloudftp peer did not start: " +
                                     read_file(m_state.path() / "peer.log"));
        }
        m_base_url = "https://127.0.0.1:" + read_file(port_file);
    }

    /// "https://127.0.0.1:<port>"
    const std::string& base_url() const { return m_base_url; }
    std::filesystem::path files() const { return m_state.path() / "files"; }

    /// Puts a file into the served folder (listed by "/getFileList" unless "list" is set).
    void put_file(const std::string& name, std::string_view bytes) const {
        write_file(files() / name, bytes);
    }
    /// Replaces the behaviour file (read by the peer at every request).
    void set_behaviour(const nlohmann::json& behaviour) const {
        const auto path = m_state.path() / "behaviour.json";
        write_file(path.string() + ".tmp", behaviour.dump());
        std::filesystem::rename(path.string() + ".tmp", path);
    }

    std::vector<PeerRequest> requests(const std::string& path = {}) const {
        std::vector<PeerRequest> result;
        std::istringstream lines(read_file(m_state.path() / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const auto entry = nlohmann::json::parse(line);
            PeerRequest request{entry.at("path"), {}, entry.at("headers")};
            for (const auto& pair : entry.at("form")) {
                request.form.emplace_back(pair.at(0), pair.at(1));
            }
            if (path.empty() || request.path == path) {
                result.push_back(std::move(request));
            }
        }
        return result;
    }

    /// A CA made once per process and trusted through SSL_CERT_FILE.
    static std::filesystem::path test_ca_folder() {
        static const TempDir folder;
        static const bool made = [] {
            Process make({python(), source_path("tests/peers/cloudftp_peer.py").string(),
                          "--make-certs", (folder.path() / "tls").string()});
            if (make.wait(std::chrono::seconds(30)) != 0) {
                throw std::runtime_error("could not make the test certificates");
            }
            ::setenv("SSL_CERT_FILE", (folder.path() / "tls" / "ca.pem").c_str(), 1);
            return true;
        }();
        (void)made;
        return folder.path() / "tls";
    }

  private:
    // The distribution's interpreter when there is one (starts fast), else whatever PATH gives.
    static std::string python() {
        return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    }

    TempDir m_state;
    Process m_process;
    std::string m_base_url;
};

}  // namespace vantora::test
