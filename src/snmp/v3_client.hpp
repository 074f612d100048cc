#pragma once
// SNMPv3 requests to one device as one user: engine discovery, the keys localized to the
// device's engine, the time window with one re-synchronisation, and the matching of every answer
// to its request. Built on the message layer (v3_message) and a UDP channel per operation.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "snmp/credentials.hpp"
#include "snmp/snmp_error.hpp"
#include "snmp/v3_message.hpp"
#include "snmp/walk_loop.hpp"

namespace vantora::snmp {

/// A user's keys before localisation (password to key): the costly step, done once per set.
struct MasterKeys {
    std::string auth;
    std::string privacy;
};
/// Fails (password_too_short) only for a set the settings should have refused.
UsmResult<MasterKeys> master_keys(const CredentialSet& set);

/// What is known of one device's engine under one user. Kept between operations so that a
/// known device costs no discovery round trip.
struct EngineState {
    std::string engine_id;
    std::uint32_t boots = 0;
    std::uint32_t time = 0;                   // the latest time the engine gave
    runtime::Clock::time_point time_at{};     // when it gave it
    std::uint32_t max_size = k_min_max_size;  // the largest message the engine takes
    std::string auth_key;                     // the keys localized to engine_id
    std::string priv_key;
    /// An authenticated message came from the engine under these keys.
    bool confirmed = false;

    bool known() const { return !engine_id.empty(); }
};

/// One operation's user and engine; the operation leaves what it learned in `engine`.
struct V3Target {
    CredentialSet set;
    MasterKeys keys;
    EngineState engine;
};

/// GetRequest for `oid`: the first binding's value_text, or why there is none (the SNMPv3 kinds
/// of SnmpError for Reports and for silence after discovery in authPriv).
runtime::Task<Result<std::string, SnmpError>> v3_get(boost::asio::ip::address device,
                                                     std::string oid,
                                                     std::shared_ptr<V3Target> target,
                                                     unsigned short port);
/// The walk of walker.hpp over SNMPv3.
runtime::Task<Result<detail::WalkOutcome, SnmpError>> v3_walk(boost::asio::ip::address device,
                                                              std::shared_ptr<V3Target> target,
                                                              unsigned short port);

}  // namespace vantora::snmp
