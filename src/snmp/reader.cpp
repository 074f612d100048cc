/*
 * Serves a GET or walk by asking the settings callback once for the credential sets, then trying
 * them one after another until one gives a result. Configured sets are filtered and reordered by
 * `ordered`, and a success is noted by `answered`, which changes the order next time; the default
 * sets are tried in their own order and no success is noted. Community sets go straight to the
 * community client. SNMPv3 sets first pass through `target`, which joins cached keys with the
 * device's engine, and afterwards through `remember`, which keeps the engine state the exchange
 * left behind.
 */
#include "snmp/reader.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "snmp/walk_loop.hpp"

namespace vantora::snmp {

namespace {

constexpr std::string_view k_target = "VantoraHelper::snmp::reader";

std::string_view level_name(SecurityLevel level) {
    switch (level) {
        case SecurityLevel::no_auth_no_priv:
            return "noAuthNoPriv";
        case SecurityLevel::auth_no_priv:
            return "authNoPriv";
        case SecurityLevel::auth_priv:
            return "authPriv";
    }
    return "?";
}

// Maps everything but v1 to V2c, so v3 sets must be branched off first, as get_with and walk_with
// do.
SnmpVersion community_version(const CredentialSet& set) {
    return set.version == CredentialVersion::v1 ? SnmpVersion::V1 : SnmpVersion::V2c;
}

}  // namespace

std::string credential_kind(const CredentialSet& set) {
    switch (set.version) {
        case CredentialVersion::v1:
            return "SNMPv1";
        case CredentialVersion::v2c:
            return "SNMPv2c";
        case CredentialVersion::v3:
            return "SNMPv3 " + std::string(level_name(set.level()));
    }
    return {};
}

// Engines and keys are secrets kept in memory only, under one lock never held across a request.
struct Reader::Memory {
    struct Device {
        std::string last_set;
        std::map<std::string, EngineState> engines;  // by set name
        // The value of `uses` when device() last fetched this entry; the smallest one marks the
        // entry to evict.
        std::uint64_t used = 0;
    };
    struct Keys {
        CredentialSet set;  // what the keys were made from: a changed set makes new ones
        MasterKeys keys;
    };

    mutable std::mutex mutex;
    std::map<boost::asio::ip::address, Device> devices;
    std::map<std::string, Keys> keys;  // by set name
    std::uint64_t uses = 0;

    // Takes the lock itself, and std::mutex is not recursive, so the caller must not already hold
    // it.
    bool knows(const boost::asio::ip::address& address) const {
        std::lock_guard lock(mutex);
        return devices.contains(address);
    }

    // Finds or creates the entry and stamps it as the newest. The caller must hold the mutex and
    // drop the reference before releasing it, since another operation may then evict the entry.
    // The lookups in `ordered` and `target` use find() and leave the stamp alone.
    Device& device(const boost::asio::ip::address& address) {
        auto it = devices.find(address);
        if (it == devices.end()) {
            // Only a new address can evict: with 4096 entries present, the one with the lowest
            // stamp goes before the new one is added, so the map never grows past the limit.
            if (devices.size() >= k_max_devices) {
                devices.erase(std::min_element(
                    devices.begin(), devices.end(),
                    [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
            }
            it = devices.emplace(address, Device{}).first;
        }
        it->second.used = ++uses;
        return it->second;
    }
};

Reader::Reader(std::function<CredentialSets()> sets, unsigned short port)
    : m_sets(std::move(sets)), m_port(port), m_memory(std::make_shared<Memory>()) {}

std::vector<CredentialSet> Reader::ordered(const std::vector<CredentialSet>& sets,
                                           const boost::asio::ip::address& device) const {
    // Copied out so that the filtering below runs without the lock; it stays empty for a device
    // with no entry.
    std::string last;
    {
        std::lock_guard lock(m_memory->mutex);
        if (const auto it = m_memory->devices.find(device); it != m_memory->devices.end()) {
            last = it->second.last_set;
        }
    }
    std::vector<CredentialSet> out;
    for (const auto& set : sets) {
        if (set.applies_to(device)) {
            out.push_back(set);
        }
    }
    const auto first = std::find_if(out.begin(), out.end(),
                                    [&](const CredentialSet& s) { return s.name == last; });
    // Moves the remembered set to the front and keeps the others in their configured order: with
    // A, B, C and C remembered, the result is C, A, B. When the name is not found, the range to
    // rotate ends where it starts to move, and nothing changes.
    std::rotate(out.begin(), first, first == out.end() ? first : first + 1);
    return out;
}

Result<std::shared_ptr<V3Target>, SnmpError> Reader::target(
    const CredentialSet& set, const boost::asio::ip::address& device) {
    auto target = std::make_shared<V3Target>();
    target->set = set;
    std::optional<MasterKeys> keys;
    {
        std::lock_guard lock(m_memory->mutex);
        // The whole set is compared, not just its name, so an edit to any field, even to its
        // networks, leads to new keys.
        if (const auto it = m_memory->keys.find(set.name);
            it != m_memory->keys.end() && it->second.set == set) {
            keys = it->second.keys;
        }
        // The engine is taken only along with matching keys; after a change of the set the target
        // starts with a default engine.
        if (const auto known = m_memory->devices.find(device);
            keys && known != m_memory->devices.end()) {
            const auto& engines = known->second.engines;
            if (const auto it = engines.find(set.name); it != engines.end()) {
                target->engine = it->second;
            }
        }
    }
    if (!keys) {
        // a million octets hashed per password: once per set, not per device or request
        auto made = master_keys(set);
        if (!made) {
            return SnmpError::network(made.error().message());
        }
        keys = std::move(*made);
        // The lock was free during the hashing, so two operations may derive the same keys at
        // once; the later one simply overwrites the entry.
        std::lock_guard lock(m_memory->mutex);
        m_memory->keys[set.name] = Memory::Keys{set, *keys};
        // engines remembered under the set's old keys are of no use now
        for (auto& [address, remembered] : m_memory->devices) {
            remembered.engines.erase(set.name);
        }
    }
    target->keys = std::move(*keys);
    return target;
}

void Reader::remember(const boost::asio::ip::address& device, const V3Target& target) {
    // `knows` locks and unlocks by itself, so this test has to come before the lock below.
    if (!target.engine.known() && !m_memory->knows(device)) {
        return;  // a silent address of a scan: nothing worth a place among the devices
    }
    std::lock_guard lock(m_memory->mutex);
    const auto it = m_memory->keys.find(target.set.name);
    // Keys stored under this name for a different set mean the engine belongs to old settings;
    // saving it would undo the erasure done in `target`.
    if (it == m_memory->keys.end() || !(it->second.set == target.set)) {
        return;  // the set changed while this operation ran
    }
    // Overwrites even with an unknown engine, so a device already listed does not keep a state the
    // exchange has discarded.
    m_memory->device(device).engines[target.set.name] = target.engine;
}

void Reader::answered(const boost::asio::ip::address& device, const std::string& set_name) {
    std::lock_guard lock(m_memory->mutex);
    m_memory->device(device).last_set = set_name;
}

std::optional<std::string> Reader::answered_set(const boost::asio::ip::address& device) const {
    std::lock_guard lock(m_memory->mutex);
    const auto it = m_memory->devices.find(device);
    // An entry made by `remember` alone has an engine but an empty `last_set`, which counts as no
    // answer yet.
    if (it == m_memory->devices.end() || it->second.last_set.empty()) {
        return std::nullopt;
    }
    return it->second.last_set;
}

runtime::Task<Result<std::string, SnmpError>> Reader::get_with(const CredentialSet& set,
                                                               boost::asio::ip::address device,
                                                               std::string oid) {
    if (set.version != CredentialVersion::v3) {
        auto getting = detail::community_get(device, std::move(oid), community_version(set),
                                             set.community, m_port);
        co_return co_await std::move(getting);
    }
    auto target = this->target(set, device);
    if (!target) {
        co_return target.error();
    }
    auto getting = v3_get(device, std::move(oid), *target, m_port);
    auto got = co_await std::move(getting);
    // Done before looking at the result, because a failed request may still have learned or
    // changed the engine.
    remember(device, **target);
    co_return got;
}

runtime::Task<Result<detail::WalkOutcome, SnmpError>> Reader::walk_with(
    const CredentialSet& set, boost::asio::ip::address device) {
    if (set.version != CredentialVersion::v3) {
        auto walking =
            detail::community_walk(device, community_version(set), set.community, m_port);
        co_return co_await std::move(walking);
    }
    auto target = this->target(set, device);
    if (!target) {
        co_return target.error();
    }
    auto walking = v3_walk(device, *target, m_port);
    auto walked = co_await std::move(walking);
    remember(device, **target);
    co_return walked;
}

runtime::Task<Result<Reading, SnmpError>> Reader::get(boost::asio::ip::address device,
                                                      std::string oid) {
    const auto configured = m_sets();
    const bool remembering = configured.has_value();
    const auto sets = remembering ? ordered(*configured, device) : default_credentials();
    // What the caller gets when no configured set applies to the device and the loop never runs.
    // Otherwise the error returned is that of the last set tried.
    Result<std::string, SnmpError> last = SnmpError::no_response();
    for (const auto& set : sets) {
        // `oid` is copied for each attempt, since the next set needs it again.
        auto getting = get_with(set, device, oid);
        last = co_await std::move(getting);
        if (last) {
            if (remembering) {
                answered(device, set.name);
            }
            co_return Reading{std::move(*last), remembering ? set.name : std::string()};
        }
        log::debug(k_target, "SNMP GET 실패 ({}, {}): {}", device.to_string(), set.name,
                   last.error().message());
    }
    co_return last.error();
}

runtime::Task<Result<WalkResult, SnmpError>> Reader::walk(boost::asio::ip::address device) {
    const auto configured = m_sets();
    const bool remembering = configured.has_value();
    const auto sets = remembering ? ordered(*configured, device) : default_credentials();
    WalkResult last{device.to_string(), {}, {}};
    std::optional<SnmpError> failure;
    for (const auto& set : sets) {
        auto walking = walk_with(set, device);
        auto walked = co_await std::move(walking);
        // An error here does not end the walk; it is held back in case a later set does better.
        if (!walked) {
            failure = walked.error();
            continue;
        }
        // One entry is enough to settle on this set, whatever `stopped_by` says; the entries read
        // so far are returned.
        if (!walked->result.entries.empty()) {
            if (remembering) {
                answered(device, set.name);
                walked->result.set_name = set.name;
            }
            co_return std::move(walked->result);
        }
        // An empty walk outranks an earlier error. If A fails and B walks empty, B's empty result
        // is returned; if A walks empty and B fails, B's error is.
        failure.reset();
        if (walked->stopped_by) {
            log::debug(k_target, "SNMP walk 실패 ({}, {}): {}", device.to_string(), set.name,
                       walked->stopped_by->message());
        }
        last = std::move(walked->result);
    }
    if (failure) {
        co_return *failure;
    }
    co_return last;
}

runtime::Task<std::vector<Attempt>> Reader::check(boost::asio::ip::address device,
                                                  std::string oid) {
    const auto configured = m_sets();
    const bool remembering = configured.has_value();
    const auto sets = remembering ? ordered(*configured, device) : default_credentials();
    std::vector<Attempt> attempts;
    for (const auto& set : sets) {
        // For a v3 set the measured time includes deriving the master keys when they are not
        // cached, so a first check can take longer than the next.
        const auto start = runtime::Clock::now();
        auto getting = get_with(set, device, oid);
        auto answer = co_await std::move(getting);
        // Read before `answer` is moved into the attempt, as the loop still needs the outcome
        // afterwards.
        const bool ok = static_cast<bool>(answer);
        attempts.push_back(Attempt{
            set.name, credential_kind(set), std::move(answer),
            std::chrono::duration_cast<std::chrono::milliseconds>(runtime::Clock::now() - start)});
        if (ok) {
            if (remembering) {
                answered(device, set.name);
            }
            break;
        }
    }
    // Empty when no configured set applies to the device.
    co_return attempts;
}

}  // namespace vantora::snmp
