/*
 * Collects what discovery and polling observe about runs, networks and devices, and hands out a
 * consistent copy on request. Writers update either the general status or the map of devices, both
 * under one mutex. Device updates go through entry, which finds or adds the record for an address,
 * so sightings from the list, the scan and the readings merge into one record whatever their
 * order.
 */
#include "equipment/sightings.hpp"

#include <fmt/format.h>

#include "text/white_space.hpp"

namespace vantora::equipment {

namespace {

constexpr std::string_view k_sys_descr = ".1.3.6.1.2.1.1.1.0";
constexpr std::string_view k_sys_name = ".1.3.6.1.2.1.1.5.0";
constexpr std::size_t k_max_name = 120;

std::string shortened(std::string text) {
    if (text.size() <= k_max_name) {
        return text;
    }
    std::size_t end = k_max_name;
    // text[end] is the first byte to be cut. If it continues a character, the cut moves back to
    // that character's start: with a three-byte character at bytes 119 to 121, end goes from 120
    // to 119. The ellipsis is added on top of that length.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;  // not inside a UTF-8 sequence
    }
    text.resize(end);
    return text + "…";
}

}  // namespace

void Sightings::discovery_started() {
    std::lock_guard lock(m_mutex);
    m_status.last_started = std::chrono::system_clock::now();
}

void Sightings::discovery_finished() {
    std::lock_guard lock(m_mutex);
    m_status.last_finished = std::chrono::system_clock::now();
}

void Sightings::next_discovery_at(WallTime when) {
    std::lock_guard lock(m_mutex);
    m_status.next_discovery = when;
}

void Sightings::next_poll_at(WallTime when) {
    std::lock_guard lock(m_mutex);
    m_status.next_poll = when;
}

void Sightings::equipment_list_read(ListOutcome outcome) {
    std::lock_guard lock(m_mutex);
    m_status.equipment_list = std::move(outcome);
}

void Sightings::networks_scanned(std::vector<std::string> networks) {
    std::lock_guard lock(m_mutex);
    m_status.networks = std::move(networks);
}

// The caller must already hold m_mutex, and may use the pointer only while holding it. At the
// limit a new address gives nullptr and is ignored, while known addresses are still updated.
DeviceSighting* Sightings::entry(const std::string& address) {
    if (auto it = m_devices.find(address); it != m_devices.end()) {
        return &it->second;
    }
    if (m_devices.size() >= k_max_devices) {
        return nullptr;
    }
    auto& added = m_devices[address];
    added.address = address;
    return &added;
}

void Sightings::listed(const std::string& address, const std::string& local_address) {
    std::lock_guard lock(m_mutex);
    if (auto* device = entry(address)) {
        device->listed = true;
        device->local_address = local_address;
    }
}

void Sightings::scanned(const std::string& address, const std::string& local_address) {
    std::lock_guard lock(m_mutex);
    if (auto* device = entry(address)) {
        device->scanned = true;
        // The address chosen for the equipment list takes precedence: listed overwrites, a scan
        // only fills a gap, so the result does not depend on which came first.
        if (device->local_address.empty()) {
            device->local_address = local_address;
        }
    }
}

// An address not seen before is added with neither listed nor scanned set. A failed reading
// replaces the outcome but, given no name or set name, leaves the last known ones.
void Sightings::read(const std::string& address, ReadingOutcome outcome, std::string name,
                     std::string set_name) {
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(m_mutex);
    if (auto* device = entry(address)) {
        device->read_at = now;
        device->read_ok = outcome.kind != ReadingOutcome::Kind::failed;
        device->outcome = std::move(outcome);
        if (!name.empty()) {
            device->name = std::move(name);
        }
        if (!set_name.empty()) {
            device->credential_set = std::move(set_name);
        }
    }
}

DiscoveryStatus Sightings::snapshot() const {
    std::lock_guard lock(m_mutex);
    DiscoveryStatus out = m_status;
    out.devices.reserve(m_devices.size());
    for (const auto& [address, device] : m_devices) {
        out.devices.push_back(device);
    }
    return out;
}

std::string device_name(const std::vector<snmp::WalkEntry>& entries) {
    std::string descr;
    for (const auto& entry : entries) {
        if (entry.oid == k_sys_name) {
            auto name = text::trim_unicode_whitespace(entry.value);
            if (!name.empty()) {
                // A usable sysName ends the search at once. A blank one is passed over, so
                // sysDescr can still supply the name, whichever of the two comes first.
                return shortened(std::string(name));
            }
        } else if (entry.oid == k_sys_descr) {
            descr = text::trim_unicode_whitespace(entry.value);
        }
    }
    return shortened(std::move(descr));
}

}  // namespace vantora::equipment
