#pragma once
// The agent's settings files as the tests that start the agent binary write them.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantora::test {

/// What goes into config.json.
struct AgentSettings {
    std::string guid = "0f8e5c3a-4d2b-4c1e-9a7f-2b6d8e1c3f5a";
    /// The FTP account (ftp_info): user name, password (kept in config.json only when not
    /// empty), port as text, and the folder the scans go to.
    std::string ftp_user = "scanner";
    std::string ftp_password{};
    std::string ftp_info_port = "21";
    std::filesystem::path scans{};
    /// The CloudFTP account's folder (cloud_ftp_info); `scans` when empty.
    std::filesystem::path cloud_scans{};
    /// The local FTP server.
    bool ftp_server = true;
    unsigned short ftp_port = 0;
    bool cloud_ftp = false;
    std::string user_key{};
    bool launch_at_login = false;
};

/// config.json's content, its keys in the order written here.
nlohmann::ordered_json agent_config(const AgentSettings& settings);

/// Writes config.json into the agent's settings folder `folder`, indented by two.
void write_agent_config(const std::filesystem::path& folder, const AgentSettings& settings);

/// The FTP password where the agent keeps it without a Secret Service: secrets.json beside
/// config.json, owner-only.
void write_agent_secret(const std::filesystem::path& folder, std::string_view ftp_password);

}  // namespace vantora::test
