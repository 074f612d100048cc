#include "agent_config.hpp"

#include <sys/stat.h>

#include "support.hpp"

namespace vantora::test {

nlohmann::ordered_json agent_config(const AgentSettings& settings) {
    nlohmann::ordered_json ftp_info = {{"username", settings.ftp_user}};
    if (!settings.ftp_password.empty()) {
        ftp_info["password"] = settings.ftp_password;
    }
    ftp_info["port"] = settings.ftp_info_port;
    ftp_info["path"] = settings.scans.string();
    const auto cloud_scans = settings.cloud_scans.empty() ? settings.scans : settings.cloud_scans;
    return {{"unique_guid", settings.guid},
            {"ftp_info", ftp_info},
            {"cloud_ftp_info", {{"username", ""}, {"port", ""}, {"path", cloud_scans.string()}}},
            {"ftp_server",
             {{"enabled", settings.ftp_server},
              {"port", settings.ftp_port},
              {"passive_port_min", 50000},
              {"passive_port_max", 50100}}},
            {"cloud_ftp", {{"enabled", settings.cloud_ftp}}},
            {"background_image_url", ""},
            {"user_key", settings.user_key},
            {"launch_at_login", settings.launch_at_login}};
}

void write_agent_config(const std::filesystem::path& folder, const AgentSettings& settings) {
    write_file(folder / "config.json", agent_config(settings).dump(2));
}

void write_agent_secret(const std::filesystem::path& folder, std::string_view ftp_password) {
    write_file(folder / "secrets.json", "{\"ftp_info\": \"" + std::string(ftp_password) + "\"}");
    ::chmod((folder / "secrets.json").c_str(), 0600);
}

}  // namespace vantora::test
