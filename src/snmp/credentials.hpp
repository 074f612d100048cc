#pragma once
// The credential sets an office gives the agent to read its devices with: a community over
// SNMPv1 or SNMPv2c, or an SNMPv3 user, each optionally limited to some networks. Plain values;
// reading them from the settings file and keeping their secrets is the config module's work.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/usm_crypto.hpp"
#include "snmp/v3_message.hpp"

namespace vantora::snmp {

enum class CredentialVersion { v1, v2c, v3 };

/// The setting names "v1", "v2c", "v3"; exact case.
std::optional<CredentialVersion> parse_credential_version(std::string_view name);
std::string_view credential_version_name(CredentialVersion version);

/// An IPv4 or IPv6 prefix: "192.168.10.0/24", "fd00::/64"; an address alone is the one host.
struct NetworkPrefix {
    boost::asio::ip::address address;  // with the host bits cleared
    unsigned length = 0;

    /// nullopt for anything but an address with an optional "/length" within its family's bits.
    static std::optional<NetworkPrefix> parse(std::string_view text);
    /// Same family and the first `length` bits equal.
    bool contains(const boost::asio::ip::address& device) const;
    std::string to_string() const;
    friend bool operator==(const NetworkPrefix&, const NetworkPrefix&) = default;
};

struct CredentialSet {
    /// Unique among the sets; shown in logs and the status, never secret.
    std::string name;
    CredentialVersion version = CredentialVersion::v2c;
    /// v1 and v2c. A secret.
    std::string community;
    /// v3: the user, the protocols that give the security level, and the two passwords
    /// (secrets). Privacy is only ever given with authentication.
    std::string user;
    std::optional<AuthProtocol> auth;
    std::string auth_password;
    std::optional<PrivProtocol> privacy;
    std::string privacy_password;
    std::string context;
    /// Where the set is tried; everywhere when empty.
    std::vector<NetworkPrefix> networks;

    /// What the given protocols make of a v3 set.
    SecurityLevel level() const;
    bool applies_to(const boost::asio::ip::address& device) const;

    friend bool operator==(const CredentialSet&, const CredentialSet&) = default;
};

/// The sets the agent reads with when none are configured: community "public" over SNMPv1,
/// then over SNMPv2c.
const std::vector<CredentialSet>& default_credentials();

}  // namespace vantora::snmp
