#pragma once
// How the agent reads a device: with the office's credential sets when it has any, tried in
// order (the one that answered a device last goes first), else with today's "public" over SNMPv1
// then SNMPv2c, remembering nothing. Shared by the scan, the polls, the equipment list's records
// and the check command.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "snmp/credentials.hpp"
#include "snmp/snmp_error.hpp"
#include "snmp/v3_client.hpp"
#include "snmp/walker.hpp"

namespace vantora::snmp {

/// The configured sets: nullopt when the office gave none (today's behaviour), else exactly the
/// sets to try (possibly none).
using CredentialSets = std::optional<std::vector<CredentialSet>>;

/// A value and the set that read it (empty under today's behaviour).
struct Reading {
    std::string value;
    std::string set_name;
};

/// One set tried by check(): its name, what it is ("SNMPv2c", "SNMPv3 authPriv"), and what came
/// of it.
struct Attempt {
    std::string set_name;
    std::string kind;
    Result<std::string, SnmpError> answer;
    std::chrono::milliseconds took{0};
};

/// The operations are coroutines of the object: it must outlive every one it starts.
class Reader {
  public:
    /// Devices whose engine and last set are remembered at most; the least recently read goes.
    static constexpr std::size_t k_max_devices = 4096;

    /// `sets` is asked at every operation, so a change of the settings applies to the next one.
    explicit Reader(std::function<CredentialSets()> sets, unsigned short port = k_snmp_port);

    /// A GetRequest with each set that applies until one answers.
    runtime::Task<Result<Reading, SnmpError>> get(boost::asio::ip::address device, std::string oid);
    /// The walk of the first set that gives at least one entry (its name in `set_name`); the
    /// last set's empty walk when none does. Fails only when no socket can be opened.
    runtime::Task<Result<WalkResult, SnmpError>> walk(boost::asio::ip::address device);
    /// A GetRequest with every set that applies, in the order get() uses, up to the first that
    /// answers; each attempt reported.
    runtime::Task<std::vector<Attempt>> check(boost::asio::ip::address device, std::string oid);

    /// The name of the set that answered the device last; nullopt without one or without sets.
    std::optional<std::string> answered_set(const boost::asio::ip::address& device) const;

  private:
    struct Memory;
    /// The sets that apply to the device, the remembered one first.
    std::vector<CredentialSet> ordered(const std::vector<CredentialSet>& sets,
                                       const boost::asio::ip::address& device) const;
    /// The set with its master keys and the device's engine as remembered.
    Result<std::shared_ptr<V3Target>, SnmpError> target(const CredentialSet& set,
                                                        const boost::asio::ip::address& device);
    void remember(const boost::asio::ip::address& device, const V3Target& target);
    void answered(const boost::asio::ip::address& device, const std::string& set_name);

    runtime::Task<Result<std::string, SnmpError>> get_with(const CredentialSet& set,
                                                           boost::asio::ip::address device,
                                                           std::string oid);
    runtime::Task<Result<detail::WalkOutcome, SnmpError>> walk_with(
        const CredentialSet& set, boost::asio::ip::address device);

    std::function<CredentialSets()> m_sets;
    unsigned short m_port;
    std::shared_ptr<Memory> m_memory;
};

/// "SNMPv1", "SNMPv2c", "SNMPv3 authPriv" …
std::string credential_kind(const CredentialSet& set);

}  // namespace vantora::snmp
