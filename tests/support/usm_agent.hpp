#pragma once
// The authoritative side of SNMPv3 under USM (RFC 3412, RFC 3414) for one simulated engine:
// decodes a request, answers discovery and every USM failure with the Report a device sends,
// and wraps the answer to a good request at the request's security level. The PDUs themselves
// are left to the caller, which sees them as v2c messages.
//
// The codec and the cryptography are the agent's own (snmp/ber.hpp, snmp/usm_crypto.hpp);
// only the reversed direction lives here, among the test peers (the benchmarks' simulated
// fleet uses it too), so the product carries no device code.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"
#include "snmp/ber.hpp"
#include "snmp/usm_crypto.hpp"
#include "snmp/v3_message.hpp"

namespace vantora::test {

/// A user as it is configured on a device: the least level a request must use, and the
/// passwords of the protocols that level needs.
struct UsmUser {
    std::string name;
    snmp::SecurityLevel level = snmp::SecurityLevel::auth_priv;
    snmp::AuthProtocol auth = snmp::AuthProtocol::sha256;
    std::string auth_password;
    snmp::PrivProtocol priv = snmp::PrivProtocol::aes128;
    std::string priv_password;
};

/// Localizing a password costs a megabyte of hashing; fleets share passwords, so the
/// password-to-key results are kept and each engine only localizes. Not thread-safe.
class UsmKeyCache {
  public:
    snmp::UsmResult<std::string> key(snmp::AuthProtocol protocol, const std::string& password);

  private:
    struct Entry {
        snmp::AuthProtocol protocol;
        std::string password;
        std::string key;
    };
    std::vector<Entry> m_entries;
};

/// Counters of the usmStats group, as the Reports carry them.
struct UsmStats {
    std::uint32_t unsupported_sec_levels = 0;
    std::uint32_t not_in_time_windows = 0;
    std::uint32_t unknown_user_names = 0;
    std::uint32_t unknown_engine_ids = 0;
    std::uint32_t wrong_digests = 0;
    std::uint32_t decryption_errors = 0;
};

class UsmAgent {
  public:
    /// Answers a decoded request PDU (a v2c message: type, request id, the GetBulk counts in
    /// error status/index, bindings) with the Response PDU.
    using PduHandler = std::function<snmp::Message(const snmp::Message& request)>;

    /// Fails for a password too short or an engine id outside 5..32 octets.
    static Result<UsmAgent, std::string> create(std::string engine_id, std::uint32_t engine_boots,
                                                const std::vector<UsmUser>& users,
                                                UsmKeyCache& keys);

    /// The datagram to send back for `datagram`, or nullopt when a device stays silent (not
    /// a v3 message, malformed, or a failure on a request that did not ask for a Report).
    /// `engine_time` is the engine's seconds since its last boot.
    std::optional<std::string> answer(std::string_view datagram, std::uint32_t engine_time,
                                      const PduHandler& handler);

    const std::string& engine_id() const { return m_engine_id; }
    std::uint32_t engine_boots() const { return m_engine_boots; }
    const UsmStats& stats() const { return m_stats; }

  private:
    struct LocalUser {
        std::string name;
        snmp::SecurityLevel level;
        snmp::AuthProtocol auth;
        std::string auth_key;
        snmp::PrivProtocol priv;
        std::string priv_key;
    };
    struct Outgoing;

    std::string encode(const Outgoing& out);
    std::string report(const Outgoing& base, std::uint32_t& counter, std::uint64_t stat_index);

    std::string m_engine_id;
    std::uint32_t m_engine_boots = 1;
    std::vector<LocalUser> m_users;
    UsmStats m_stats;
    std::uint64_t m_salt = 0;
};

}  // namespace vantora::test
