#pragma once
// The persisted settings (config.json) and their one shared, reader-writer-locked holder.
#include <array>
#include <boost/assert/source_location.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/secret_keeper.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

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

/// A config.json text as read: the record (its passwords empty) and the passwords that files
/// of older versions still hold (nullopt when the file has none).
struct ParsedConfig {
    Config config;
    std::optional<std::string> ftp_password;
    std::optional<std::string> cloud_password;
};

/// The strict reading of ConfigStore::load, on text already checked to be UTF-8: nullopt for
/// anything but one JSON object of the expected members and types, without duplicate members.
std::optional<ParsedConfig> parse_config(const std::string& text);

/// The user's home folder: HOME, else the password database; empty when neither gives one.
std::filesystem::path home_folder();

/// "~/x" → home/x when home is known; everything else unchanged ("~" alone included).
std::string expand_home(const std::string& path);
/// The same with a given home folder (none when empty: the path stays as written).
std::string expand_home(const std::string& path, const std::filesystem::path& home);

/// Account names of the two password items.
inline constexpr std::string_view k_ftp_account = "ftp_info";
inline constexpr std::string_view k_cloud_ftp_account = "cloud_ftp_info";

/// The outcome of one save of config.json.
using SaveResult = Result<void, IoError>;

/// The outcome of a change's save, known once the writer has written a state that includes the
/// change. Callers that report a save (log lines saying "저장") wait for it; the window never does.
class SaveTicket {
  public:
    /// A save that already happened (nothing to write: no store behind the record).
    SaveTicket();
    static SaveTicket completed(SaveResult result);
    static SaveTicket pending();

    bool ready() const;
    /// Blocks up to `limit`; nullopt when the save is still running then.
    std::optional<SaveResult> wait_for(std::chrono::milliseconds limit) const;
    /// fn(result) once the save is done: at once when it already is, else on the writer's thread.
    void then(std::function<void(const SaveResult&)> fn) const;
    /// Resumes the calling task on its own executor with the result.
    runtime::Task<SaveResult> wait() const;

    /// Writer side: records the result and runs what waits for it (once).
    void complete(const SaveResult& result) const;

  private:
    struct State;
    explicit SaveTicket(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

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
    /// come later reach the handler of on_late_password.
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

    std::filesystem::path m_folder;
    std::shared_ptr<SecretKeeper> m_keeper;
};

/// The loaded record under a reader-writer lock. A change is made in memory under the write lock;
/// one writer thread writes the file afterwards, outside the lock, always from the newest state
/// (changes that come while it writes are coalesced into the next write), so the last change is
/// the one on disk.
class SharedConfig {
  public:
    SharedConfig(Config config, std::shared_ptr<const ConfigStore> store);
    /// Writes what is still pending, then ends the writer.
    ~SharedConfig();
    SharedConfig(const SharedConfig&) = delete;
    SharedConfig& operator=(const SharedConfig&) = delete;

    /// The agent's holder: also takes the passwords the keyring gives after start-up.
    static std::shared_ptr<SharedConfig> create(Config config,
                                                std::shared_ptr<const ConfigStore> store);

    /// Runs fn(const Config&) under the read lock; keep it short (copy what you need).
    template <class Fn>
    auto read(Fn&& fn) const {
        std::shared_lock lock(m_mutex);
        return std::forward<Fn>(fn)(std::as_const(m_config));
    }
    Config snapshot() const {
        return read([](const Config& c) { return c; });
    }

    /// Runs fn(Config&) under the write lock and returns at once; the file is written by the
    /// writer thread. The change stays in memory when that save fails (a WARN says why).
    template <class Fn>
    [[nodiscard]] SaveTicket update(Fn&& fn) {
        std::uint64_t sequence = 0;
        {
            std::unique_lock lock(m_mutex);
            const std::array<std::string, 2> before{m_config.ftp_info.password,
                                                    m_config.cloud_ftp_info.password};
            std::forward<Fn>(fn)(m_config);
            note_password_changes(before);
            sequence = ++m_sequence;
        }
        return request_save(sequence);
    }

    /// A password the keyring gave after start-up; kept unless it was changed since.
    void adopt_password(std::string_view account, const std::string& secret);

    /// The ticket of the newest save still pending (a completed one when none is), so the quit
    /// can let the last change reach the file and the keeper before the keeper stops.
    SaveTicket last_save() const;

  private:
    struct Writer;
    void note_password_changes(const std::array<std::string, 2>& before);
    SaveTicket request_save(std::uint64_t sequence);
    void write_pending(const std::shared_ptr<Writer>& writer);
    /// Writes the newest state and completes the tickets it covers.
    void write_newest(Writer& w);
    static bool has_pending(Writer& w);

    mutable std::shared_mutex m_mutex;
    Config m_config;
    std::uint64_t m_sequence = 0;              // under m_mutex: changes made so far
    std::array<bool, 2> m_password_changed{};  // under m_mutex: not yet handed to the keeper
    std::array<bool, 2> m_password_touched{};  // under m_mutex: changed since start-up
    std::shared_ptr<const ConfigStore> m_store;
    std::shared_ptr<Writer> m_writer;
};

}  // namespace vantora::config
