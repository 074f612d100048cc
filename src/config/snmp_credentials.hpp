#pragma once
// config.json's snmp_credentials: the admin's list read into credential sets, the accounts their
// secrets are kept under in the secret store, and the list as it is written back.
#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.hpp"
#include "snmp/credentials.hpp"

namespace vantora::config {

inline constexpr std::string_view k_snmp_credentials_member = "snmp_credentials";
/// The members of a set that hold secrets: never written back once a durable store holds them.
inline constexpr std::array<std::string_view, 3> k_snmp_secret_members{"community", "auth_password",
                                                                       "privacy_password"};
/// Every account of a set's secret starts with this.
inline constexpr std::string_view k_snmp_account_prefix = "snmp/";

/// The account of one secret of a set: "snmp/<set name>/<member>".
std::string snmp_secret_account(std::string_view set_name, std::string_view member);

/// The member as read from the file, before the secret store is asked.
struct SnmpCredentialsReading {
    /// The member as the admin wrote it, and the same without its secret members (JSON text).
    std::string as_written;
    std::string without_secrets;
    /// nullopt when the member is not a list or an empty one: the default sets are used.
    /// Otherwise the sets whose other members are valid, in the list's order, with the secrets
    /// the file holds (the others still empty).
    std::optional<std::vector<snmp::CredentialSet>> sets;
    /// One log line per ignored set (or for a member that is not a list). Never holds a secret.
    std::vector<std::string> problems;
    /// The secrets the file holds, by account, of each set that has a name of its own; and those
    /// sets' names in the list's order.
    std::map<std::string, std::string, std::less<>> secrets;
    std::vector<std::string> secret_owners;
};

/// Reads the member; a wrong type inside a set makes only that set invalid.
SnmpCredentialsReading read_snmp_credentials(const nlohmann::ordered_json& member);

/// The accounts of the secrets a set needs and does not have yet.
std::vector<std::string> missing_snmp_secrets(const snmp::CredentialSet& set);

/// Puts a looked-up secret into the set it belongs to; false when the account is not one of the
/// set's secrets.
bool fill_snmp_secret(snmp::CredentialSet& set, std::string_view account,
                      const std::string& secret);

/// Why a set whose secrets have all been looked up cannot be used (the log line; an empty
/// secret counts as missing), or nullopt.
std::optional<std::string> snmp_secret_problem(const snmp::CredentialSet& set);

/// A secret that the keyring gave after start-up: completes the awaiting set it belongs to and,
/// once that set has all its secrets, moves it into config.snmp_credentials at its place in the
/// file's list. Returns the log line when the completed set cannot be used.
std::optional<std::string> adopt_snmp_secret(Config& config, std::string_view account,
                                             const std::string& secret);

/// Inserts a set into config.snmp_credentials at its place in config.snmp_credentials_file.
void place_snmp_set(Config& config, snmp::CredentialSet set);

}  // namespace vantora::config
