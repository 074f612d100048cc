#pragma once
// The collector: discovery (the server's equipment list, then the network scan) and polling
// (walking every discovered device and reporting the walk), at start-up and then every hour.
#include <memory>
#include <optional>  // config.hpp uses std::optional without including it
#include <shared_mutex>
#include <vector>

#include "config/config.hpp"
#include "equipment/options.hpp"
#include "equipment/scanner.hpp"
#include "equipment/sightings.hpp"
#include "protocol/report.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "snmp/reader.hpp"

namespace vantora::equipment {

/// Shared by the collector task and its probe and poll tasks; lives until the process ends.
class CollectorState {
  public:
    /// `executor` serves the scan limiter; `options` stay at their defaults in the agent.
    static std::shared_ptr<CollectorState> create(std::shared_ptr<protocol::ReportSink> link,
                                                  std::shared_ptr<config::SharedConfig> config,
                                                  runtime::Executor executor,
                                                  EquipmentOptions options = {});

    const std::shared_ptr<protocol::ReportSink>& link() const { return m_link; }
    const std::shared_ptr<config::SharedConfig>& config() const { return m_config; }
    const EquipmentOptions& options() const { return *m_options; }
    const std::shared_ptr<const EquipmentOptions>& shared_options() const { return m_options; }
    /// Reads every device, with the credential sets of the settings (none without a config).
    const std::shared_ptr<snmp::Reader>& reader() const { return m_reader; }
    /// Bounds the probes of every scan together.
    const std::shared_ptr<runtime::Semaphore>& scan_limiter() const { return m_scan_limiter; }

    /// What discovery and polling have seen (the status command reads it).
    const std::shared_ptr<Sightings>& sightings() const { return m_sightings; }

    /// A copy of the discovered-device list, taken under the read lock.
    std::vector<DiscoveredDevice> devices() const;
    /// Replaces the whole list under the write lock.
    void replace_devices(std::vector<DiscoveredDevice> devices);

  private:
    CollectorState(std::shared_ptr<protocol::ReportSink> link,
                   std::shared_ptr<config::SharedConfig> config, runtime::Executor executor,
                   EquipmentOptions options);

    std::shared_ptr<protocol::ReportSink> m_link;
    std::shared_ptr<config::SharedConfig> m_config;
    std::shared_ptr<const EquipmentOptions> m_options;
    std::shared_ptr<runtime::Semaphore> m_scan_limiter;
    std::shared_ptr<snmp::Reader> m_reader;
    std::shared_ptr<Sightings> m_sightings = std::make_shared<Sightings>();
    mutable std::shared_mutex m_devices_mutex;
    std::vector<DiscoveredDevice> m_devices;  // guarded by m_devices_mutex
};

/// The credential sets of the settings as the reader asks for them; nullopt without a config.
std::function<snmp::CredentialSets()> credential_sets(
    std::shared_ptr<const config::SharedConfig> config);

/// The collector task: discover, poll, then both again every period (no catch-up bursts).
/// Never returns; ends only when cancelled with the runtime.
runtime::Task<void> run_collector(std::shared_ptr<CollectorState> state);

/// One discovery run: the equipment list's record tasks are started, then the scan runs to its end.
runtime::Task<void> discover(std::shared_ptr<CollectorState> state);

/// One poll of the current device list: every device walked (a few at a time) and reported.
runtime::Task<void> poll(std::shared_ptr<CollectorState> state);

/// Walks one device while holding a permit of `limiter` and reports a non-empty walk.
runtime::Task<bool> poll_device(std::shared_ptr<runtime::Semaphore> limiter,
                                std::shared_ptr<CollectorState> state, DiscoveredDevice device);

}  // namespace vantora::equipment
