/*
 * Probes the /24 around each usable local IPv4 address and hands the devices that answer to the
 * collector state. The interface listing is filtered, each remaining address is expanded into its
 * neighbours, and one probe task per neighbour is started. A semaphore shared through the state
 * bounds how many probes query at once. Subnets are handled one after another, because a subnet's
 * probes are all joined before the next subnet starts.
 */
#include "equipment/scanner.hpp"

#include <fmt/format.h>

#include "equipment/collector.hpp"
#include "log/log.hpp"
#include "runtime/task_handle.hpp"

namespace vantora::equipment {

namespace {

constexpr std::string_view k_target = "VantoraHelper::equipment::scanner";

}  // namespace

std::vector<boost::asio::ip::address_v4> scan_interfaces(
    const std::vector<network::InterfaceAddress>& listing) {
    std::vector<boost::asio::ip::address_v4> out;
    for (const auto& entry : listing) {
        if (!entry.address.is_v4()) {
            continue;
        }
        const auto bytes = entry.address.to_v4().to_bytes();
        if (bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254)) {
            continue;
        }
        out.push_back(entry.address.to_v4());
    }
    return out;
}

std::vector<boost::asio::ip::address_v4> probe_addresses(
    boost::asio::ip::address_v4 interface_address) {
    auto bytes = interface_address.to_bytes();
    const auto own = bytes[3];
    std::vector<boost::asio::ip::address_v4> out;
    // Room for 254 hosts less the interface itself. When the own last byte is 0 or 255 nothing is
    // skipped and the vector grows to 254.
    out.reserve(253);
    for (unsigned host = 1; host <= 254; ++host) {
        if (host == own) {
            continue;
        }
        bytes[3] = static_cast<unsigned char>(host);
        out.emplace_back(bytes);
    }
    return out;
}

runtime::Task<bool> probe_device(std::shared_ptr<runtime::Semaphore> limiter,
                                 std::shared_ptr<snmp::Reader> reader,
                                 boost::asio::ip::address_v4 device) {
    // The permit lives in the coroutine frame until the return, so it covers the whole query. The
    // shared_ptr parameters keep limiter and reader alive just as long.
    auto permit = co_await limiter->acquire();
    // (calls with class-type arguments are awaited in a separate statement, see collector.cpp)
    auto getting = reader->get(boost::asio::ip::address(device), std::string(k_probe_oid));
    const auto answered = co_await std::move(getting);
    // Tests whether there was an answer, not what it held, so a device with an empty description
    // still counts.
    co_return static_cast<bool>(answered);
}

runtime::Task<void> scan_local_networks(std::shared_ptr<CollectorState> state) {
    const auto& options = state->options();
    std::vector<DiscoveredDevice> result;
    auto listing = options.interfaces();
    if (!listing) {
        log::debug(k_target, "로컬 인터페이스 조회 실패: {}", listing.error());
    } else {
        const auto executor = co_await runtime::asio::this_coro::executor;
        std::vector<std::string> networks;
        for (const auto& local : scan_interfaces(*listing)) {
            const auto bytes = local.to_bytes();
            networks.push_back(
                fmt::format("{}.{}.{}.0/24 ({})", bytes[0], bytes[1], bytes[2], local.to_string()));
        }
        // Recorded before the first probe, so a status snapshot taken during a long scan already
        // names the networks.
        state->sightings()->networks_scanned(std::move(networks));
        for (const auto& local : scan_interfaces(*listing)) {
            const auto bytes = local.to_bytes();
            log::debug(k_target, "서브넷 스캔: {}.{}.{}.0/24", bytes[0], bytes[1], bytes[2]);
            // targets[i] is the address probes[i] was sent to; both vectors must grow together
            // because the join loop pairs them by index.
            std::vector<boost::asio::ip::address_v4> targets;
            std::vector<runtime::TaskHandle<bool>> probes;
            for (const auto& address : probe_addresses(local)) {
                targets.push_back(options.probe_target(address));
                probes.emplace_back(
                    executor, probe_device(state->scan_limiter(), state->reader(), targets.back()),
                    "SNMP 탐색");
            }
            // Joining in start order keeps the result in host order whichever probe finishes
            // first. A join that yields no value counts as no answer.
            for (std::size_t i = 0; i < probes.size(); ++i) {
                if ((co_await probes[i].join()).value_or(false)) {
                    result.push_back({local, targets[i]});
                    state->sightings()->scanned(targets[i].to_string(), local.to_string());
                }
            }
        }
        log::info(k_target, "LAN 스캔 완료, {} 대 발견", result.size());
    }
    // Also reached when the interface listing failed; the empty result then replaces the previous
    // device list.
    state->replace_devices(std::move(result));
}

}  // namespace vantora::equipment
