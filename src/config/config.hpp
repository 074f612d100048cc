#pragma once
// The persisted settings (config.json) and their one shared, reader-writer-locked holder.
#include <boost/assert/source_location.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "runtime/result.hpp"

namespace vantora::config {

/// A file-system failure of the configuration store: the OS error and the text to show.
struct IoError {
    std::error_code code;
    std::string text;
    std::string message() const { return text; }
    [[noreturn]] friend void throw_exception_from_error(const IoError& e,
                                                        const boost::source_location&) {
        throw std::runtime_error(e.text);
    }
};

struct FtpServiceData {
    std::string username = "anonymous";
    /// Never written to config.json; kept in the secret store.
    std::string password;
    /// In ftp_info: the port as text (not read by the server). In cloud_ftp_info: the cloud FTP
    /// host name of the issued account.
    std::string port = "21";
    std::string path;

    friend bool operator==(const FtpServiceData&, const FtpServiceData&) = default;
};

struct FtpServerSettings {
    bool enabled = false;
    std::uint16_t port = 2121;
    std::uint16_t passive_port_min = 50000;
    std::uint16_t passive_port_max = 50100;

    friend bool operator==(const FtpServerSettings&, const FtpServerSettings&) = default;
};

struct CloudFtpSettings {
    bool enabled = false;

    friend bool operator==(const CloudFtpSettings&, const CloudFtpSettings&) = default;
};

struct Config {
    std::string unique_guid;
    FtpServiceData ftp_info;
    FtpServiceData cloud_ftp_info;
    FtpServerSettings ftp_server;
    CloudFtpSettings cloud_ftp;
    std::string background_image_url;
    std::string user_key;
    bool launch_at_login = true;

    /// New-file values with a fresh identity; `home` gives the default scan folder
    /// (home/Documents/Scan, or "~/Documents/Scan" when empty).
    static Config create_default(const std::filesystem::path& home);

    friend bool operator==(const Config&, const Config&) = default;
};

/// A fresh version-4 UUID in canonical lower-case form, from the OS entropy source.
/// Throws std::system_error when the entropy source fails.
std::string new_uuid_v4();

/// The file text of a record (passwords left out): pretty-printed, members in their fixed order.
std::string serialize(const Config& config);

/// The user's home folder: HOME, else the password database; empty when neither gives one.
std::filesystem::path home_folder();

/// "~/x" → home/x when home is known; everything else unchanged ("~" alone included).
std::string expand_home(const std::string& path);
/// The same with a given home folder (none when empty: the path stays as written).
std::string expand_home(const std::string& path, const std::filesystem::path& home);

/// Where the two FTP passwords live (the Secret Service in the agent, memory in tests).
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    /// The stored secret, or nullopt when there is none or the store cannot be read.
    virtual std::optional<std::string> load(std::string_view account) = 0;
    /// Replaces the stored secret; false when the store cannot be written.
    virtual bool store(std::string_view account, const std::string& secret) = 0;
};

/// Account names of the two password items.
inline constexpr std::string_view k_ftp_account = "ftp_info";
inline constexpr std::string_view k_cloud_ftp_account = "cloud_ftp_info";

/// Loading and saving config.json in one folder.
class ConfigStore {
  public:
    ConfigStore(std::filesystem::path folder, std::shared_ptr<SecretStore> secrets);

    /// The folder on this platform: ${XDG_CONFIG_HOME:-$HOME/.config}/kr.vantora.VantoraHelper
    /// on Linux. Fails (not found, "프로젝트 디렉토리를 찾을 수 없습니다") without a home folder.
    static Result<std::filesystem::path, IoError> default_folder();

    /// folder/config.json, creating the folder and its parents.
    Result<std::filesystem::path, IoError> config_path() const;

    /// Loads the record for this run (creating or replacing the file as needed).
    Result<Config, IoError> load() const;
    /// Passwords to the secret store, the rest to config.json.tmp (0600), renamed over config.json.
    Result<void, IoError> save(const Config& config) const;

    const std::filesystem::path& folder() const { return m_folder; }

  private:
    std::filesystem::path m_folder;
    std::shared_ptr<SecretStore> m_secrets;
};

/// The loaded record under a reader-writer lock, with the store that saves it.
class SharedConfig {
  public:
    SharedConfig(Config config, std::shared_ptr<const ConfigStore> store)
        : m_config(std::move(config)), m_store(std::move(store)) {}

    /// Runs fn(const Config&) under the read lock; keep it short (copy what you need).
    template <class Fn>
    auto read(Fn&& fn) const {
        std::shared_lock lock(m_mutex);
        return std::forward<Fn>(fn)(std::as_const(m_config));
    }
    Config snapshot() const {
        return read([](const Config& c) { return c; });
    }

    /// Runs fn(Config&) under the write lock and saves while still holding it. The change stays
    /// in memory when the save fails; the save's outcome is returned.
    template <class Fn>
    Result<void, IoError> update(Fn&& fn) {
        std::unique_lock lock(m_mutex);
        std::forward<Fn>(fn)(m_config);
        return m_store ? m_store->save(m_config) : Result<void, IoError>{};
    }

  private:
    mutable std::shared_mutex m_mutex;
    Config m_config;
    std::shared_ptr<const ConfigStore> m_store;
};

}  // namespace vantora::config
