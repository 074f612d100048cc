#pragma once
// The persisted settings record (config.json's content) and the folders it names.
#include <boost/assert/source_location.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "snmp/credentials.hpp"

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
    /// The valid SNMP credential sets of config.json with their secrets, in the file's order.
    /// nullopt when the file has no list or an empty one: the agent then reads with
    /// snmp::default_credentials(). A list whose sets are all invalid gives an empty vector, and
    /// then no set is tried.
    std::optional<std::vector<snmp::CredentialSet>> snmp_credentials;
    /// snmp_credentials as config.json holds it (JSON text): every entry as the admin wrote it,
    /// invalid ones and unknown keys included, written back by every save so that no other
    /// change loses the list. Its secrets are left out once a durable secret store holds them;
    /// nullopt when the file has no such member.
    std::optional<std::string> snmp_credentials_file;
    /// Sets whose secrets the keyring had not given when start-up stopped waiting; a late answer
    /// moves them to snmp_credentials (SharedConfig::adopt_password).
    std::vector<snmp::CredentialSet> snmp_awaiting;

    /// New-file values with a fresh identity; `home` gives the default scan folder
    /// (home/Documents/Scan, or "~/Documents/Scan" when empty).
    static Config create_default(const std::filesystem::path& home);

    friend bool operator==(const Config&, const Config&) = default;
};

/// A fresh version-4 UUID in canonical lower-case form, from the OS entropy source.
/// Throws std::system_error when the entropy source fails.
std::string new_uuid_v4();

/// The user's home folder: HOME, else the password database; empty when neither gives one.
std::filesystem::path home_folder();

/// "~/x" → home/x when home is known; everything else unchanged ("~" alone included).
std::string expand_home(const std::string& path);
/// The same with a given home folder (none when empty: the path stays as written).
std::string expand_home(const std::string& path, const std::filesystem::path& home);

/// Account names of the two password items.
inline constexpr std::string_view k_ftp_account = "ftp_info";
inline constexpr std::string_view k_cloud_ftp_account = "cloud_ftp_info";

}  // namespace vantora::config
