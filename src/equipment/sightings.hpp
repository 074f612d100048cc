#pragma once
// What discovery and polling have seen since start-up, for the status command: the runs and
// their schedule, the networks scanned and every device read, with the outcome of its last
// reading. Each value is copied in or out under one short lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "snmp/walker.hpp"

namespace vantora::equipment {

using WallTime = std::chrono::system_clock::time_point;

/// How a reading of a device ended.
struct ReadingOutcome {
    enum class Kind {
        values,  // SNMP values read: `count` of them
        page,    // the device's page read: `count` bytes
        failed,  // nothing read: `reason`
    };
    Kind kind = Kind::failed;
    std::uint64_t count = 0;
    std::string reason;

    static ReadingOutcome values(std::uint64_t n) { return {Kind::values, n, {}}; }
    static ReadingOutcome page(std::uint64_t bytes) { return {Kind::page, bytes, {}}; }
    static ReadingOutcome failed(std::string why) { return {Kind::failed, 0, std::move(why)}; }
};

/// How the last equipment-list request went: the devices it named, or why it was not received.
struct ListOutcome {
    std::optional<std::uint64_t> devices;
    std::string error;  // when `devices` is empty
};

struct DeviceSighting {
    std::string address;
    /// sysName of its last reading that had one, else sysDescr; empty when none had either.
    std::string name;
    bool listed = false;   // the service's equipment list names it
    bool scanned = false;  // the scan of a local network found it
    /// The local address reported with it.
    std::string local_address;
    std::optional<WallTime> read_at;
    bool read_ok = false;
    /// The credential set of its last good reading; empty without configured sets.
    std::string credential_set;
    ReadingOutcome outcome;
};

struct DiscoveryStatus {
    std::optional<WallTime> last_started;
    std::optional<WallTime> last_finished;
    std::optional<WallTime> next_discovery;
    std::optional<WallTime> next_poll;
    /// "a.b.c.0/24" of each local address the last scan covered.
    std::vector<std::string> networks;
    /// How the last equipment-list request went; nullopt before the first.
    std::optional<ListOutcome> equipment_list;
    std::vector<DeviceSighting> devices;  // address order
};

class Sightings {
  public:
    /// Devices kept at most; a scan of several large networks stops adding beyond this.
    static constexpr std::size_t k_max_devices = 2048;

    void discovery_started();
    void discovery_finished();
    void next_discovery_at(WallTime when);
    void next_poll_at(WallTime when);
    void equipment_list_read(ListOutcome outcome);
    void networks_scanned(std::vector<std::string> networks);

    void listed(const std::string& address, const std::string& local_address);
    void scanned(const std::string& address, const std::string& local_address);
    /// A reading of the device ended (ok unless `outcome` is failed). `name` and `set_name`
    /// replace the known ones when not empty.
    void read(const std::string& address, ReadingOutcome outcome, std::string name = {},
              std::string set_name = {});

    DiscoveryStatus snapshot() const;

  private:
    DeviceSighting* entry(const std::string& address);  // under m_mutex

    mutable std::mutex m_mutex;
    DiscoveryStatus m_status;                         // devices kept in m_devices instead
    std::map<std::string, DeviceSighting> m_devices;  // guarded by m_mutex
};

/// The name a walk gives a device: sysName.0 when it is not empty, else sysDescr.0, cut to at
/// most 120 bytes on a character boundary; empty when the walk has neither.
std::string device_name(const std::vector<snmp::WalkEntry>& entries);

}  // namespace vantora::equipment
