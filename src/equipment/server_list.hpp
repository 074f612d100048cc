#pragma once
// The service's list of the office's equipment ("/getEqList" on the counting server) and the
// tasks that read each listed device once per discovery run and report it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "equipment/options.hpp"
#include "equipment/records.hpp"
#include "equipment/sightings.hpp"
#include "protocol/report.hpp"
#include "runtime/runtime.hpp"
#include "snmp/reader.hpp"

namespace vantora::equipment {

/// What every record task of one run shares: identity, the chosen local address and the sink.
struct RecordContext {
    std::string guid;
    std::string lhost;
    std::shared_ptr<protocol::ReportSink> link;
    std::shared_ptr<const EquipmentOptions> options;
    /// Told each device's reading; none in some tests.
    std::shared_ptr<Sightings> sightings{};
    /// Reads the devices; without one, with "public" as when no credential sets are configured.
    std::shared_ptr<snmp::Reader> reader{};
};

/// The dotted IPv4 addresses of every interface (loopback included), in listing order; empty
/// when the listing fails.
std::vector<std::string> local_addresses(const InterfaceListing& listing);

/// Fetches the list, starts one detached task per usable record and returns without waiting for
/// them. Failures are logged; nothing is returned.
runtime::Task<void> fetch_equipment_list(std::shared_ptr<protocol::ReportSink> link,
                                         std::shared_ptr<const config::SharedConfig> config,
                                         std::shared_ptr<const EquipmentOptions> options,
                                         std::shared_ptr<Sightings> sightings = nullptr,
                                         std::shared_ptr<snmp::Reader> reader = nullptr);

/// Walks the device with the reader's sets and reports the walk, passport 0. A device that gives
/// nothing is not reported.
runtime::Task<void> walk_record_task(RecordContext context, std::string address);

/// Reads each listed OID with the reader's sets ("" when none answers) and reports them all,
/// passport 1.
runtime::Task<void> split_record_task(RecordContext context, std::string address,
                                      std::string oid_list);

/// Reads the device's page (HTTPS, then HTTP when HTTPS fails or is empty) and reports it.
runtime::Task<void> uri_record_task(RecordContext context, std::string address, std::string key,
                                    std::string path);

/// The page text: the HTTPS answer when it is a non-empty text, else the HTTP answer (even
/// empty); nullopt when neither request succeeds. The device's certificate is not checked.
runtime::Task<std::optional<std::string>> fetch_device_page(std::string https_url,
                                                            std::string http_url,
                                                            std::chrono::milliseconds timeout);

}  // namespace vantora::equipment
