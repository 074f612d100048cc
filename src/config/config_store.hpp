#pragma once
// config.json on disk: the folder, reading (broken files moved aside), writing in one step, and
// the passwords handed to the keeper.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "config/secret_keeper.hpp"
#include "config/settings.hpp"
#include "config/snmp_credentials.hpp"
#include "runtime/result.hpp"

namespace vantora::config {

/// Loading and saving config.json in one folder; the passwords go to a SecretStore through a
/// SecretKeeper, so no caller ever waits for the keyring beyond its limits.
class ConfigStore {
  public:
    /// Largest config.json that is read; a real one is well under a kilobyte.
    static constexpr std::size_t k_max_file_size = 1024 * 1024;
    /// Broken files kept beside config.json: .broken, .broken.1, .broken.2.
    static constexpr int k_kept_broken_files = 3;

    ConfigStore(std::filesystem::path folder, std::shared_ptr<SecretStore> secrets,
                SecretKeeper::Limits limits = {});

    /// The folder on this platform: ${XDG_CONFIG_HOME:-$HOME/.config}/kr.vantora.VantoraHelper
    /// on Linux. Fails (not found, "프로젝트 디렉토리를 찾을 수 없습니다") without a home folder.
    static Result<std::filesystem::path, IoError> default_folder();

    /// folder/config.json, creating the folder and its parents.
    Result<std::filesystem::path, IoError> config_path() const;

    /// Loads the record for this run (creating the file, or moving a broken one aside and
    /// replacing it). Waits for the keyring at most the keeper's answer limit: passwords that
    /// come later reach the handler of on_late_password, and so do the SNMP sets' secrets.
    /// Secrets written in the file's SNMP sets move to the secret store, and the file is
    /// rewritten without them, once a durable store has confirmed it holds them.
    Result<Config, IoError> load() const;
    /// Both passwords to the keeper, the rest to config.json.tmp (0600), renamed over
    /// config.json. Used at start-up; later changes go through SharedConfig::update.
    Result<void, IoError> save(const Config& config) const;
    /// Only the file part of save.
    Result<void, IoError> write_file(const Config& config) const;
    /// Hands one password to the keeper (never waits for the keyring).
    void store_password(std::string_view account, const std::string& secret) const;
    /// Where passwords that the keyring gives after load() has returned go.
    void on_late_password(SecretKeeper::LateAnswer handler) const;
    /// Quit: cancels the keyring call in flight; later keyring calls fail at once.
    void shutdown() const;

    const std::filesystem::path& folder() const { return m_folder; }

  private:
    Result<void, IoError> move_broken_aside(const std::filesystem::path& path) const;
    /// True when a durable store took the secrets written in the file; otherwise the record
    /// keeps them in the member as written.
    bool move_snmp_secrets(const SnmpCredentialsReading& snmp, Config& config) const;
    /// The sets with the secrets looked up: the usable ones to config.snmp_credentials, those
    /// still waiting for the keyring to config.snmp_awaiting.
    static void complete_snmp_sets(std::vector<snmp::CredentialSet> sets,
                                   const std::map<std::string, std::string, std::less<>>& found,
                                   Config& config);

    std::filesystem::path m_folder;
    std::shared_ptr<SecretKeeper> m_keeper;
};

}  // namespace vantora::config
