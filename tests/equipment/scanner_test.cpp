/*
 * Runs scan_local_networks against SNMP agents on loopback and checks both the device list left in
 * CollectorState and the log lines. Two hooks in EquipmentOptions replace the real network:
 * list_interfaces supplies made-up interfaces, and probe_address sees each candidate address and
 * returns the one really contacted. Hooks and port have to be set before CollectorState::create
 * receives the options. A scan's results are read after test::run returns.
 */
#include "equipment/scanner.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "equipment/collector.hpp"
#include "fixtures.hpp"
#include "log/log.hpp"
#include "recording_sink.hpp"
#include "snmpd.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::equipment;
namespace ip = boost::asio::ip;

namespace {

constexpr std::string_view k_target = "VantoraHelper::equipment::scanner";

// The scanned networks stand for /24s whose host N is really 127.0.0.N: probes never leave
// loopback, whatever the injected interface addresses are.
ip::address_v4 onto_loopback(ip::address_v4 address) {
    auto bytes = address.to_bytes();
    return ip::address_v4({127, 0, 0, bytes[3]});
}

// The interface address comes first, then the device address as probed, which is the loopback one
// in the first test. make_address_v4 throws on malformed text.
DiscoveredDevice found(const char* local, const char* device) {
    return {ip::make_address_v4(local), ip::make_address_v4(device)};
}

}  // namespace

TEST(Scanner, FindsLoopbackDevicesOfEveryUsableInterfaceInOrder) {
    const std::vector<std::string> answering = {"127.0.0.20", "127.0.0.21"};
    // EquipmentOptions has a single snmp_port, so both agents must share a port number that is
    // free on all three addresses.
    const auto port = test::free_udp_port({"127.0.0.20", "127.0.0.21", "127.0.0.22"});
    test::Snmpd both({.addresses = answering, .port = port});
    // Answers SNMPv2c only: found after the SNMPv1 time-out.
    test::Snmpd v2c_only({.addresses = {"127.0.0.22"}, .v1 = false, .port = port});

    runtime::Runtime rt(2);
    // Guards probed, which the hook fills while the scan runs on the runtime. The checks below
    // read it without the lock because the scan is over by then.
    std::mutex mutex;
    std::vector<ip::address_v4> probed;
    EquipmentOptions options;
    options.snmp_port = port;
    options.list_interfaces = [] {
        return test::interfaces({{"lo", "127.0.0.1"},
                                 {"lo", "::1"},
                                 {"eth0", "10.1.2.5"},
                                 {"eth0", "fe80::1"},
                                 {"eth1", "169.254.3.3"},
                                 {"wlan0", "10.1.2.6"}});
    };
    options.probe_address = [&](ip::address_v4 address) {
        std::lock_guard lock(mutex);
        probed.push_back(address);
        return onto_loopback(address);
    };
    auto state = CollectorState::create(std::make_shared<test::RecordingSink>(), nullptr,
                                        rt.executor(), options);
    log::ScopedCapture capture;
    test::run(rt, scan_local_networks(state));

    // Wi-Fi and Ethernet on the same /24: every device twice, interface order then host order.
    EXPECT_EQ(state->devices(),
              (std::vector<DiscoveredDevice>{
                  found("10.1.2.5", "127.0.0.20"), found("10.1.2.5", "127.0.0.21"),
                  found("10.1.2.5", "127.0.0.22"), found("10.1.2.6", "127.0.0.20"),
                  found("10.1.2.6", "127.0.0.21"), found("10.1.2.6", "127.0.0.22")}));
    EXPECT_EQ(capture.messages(k_target, log::Level::info),
              std::vector<std::string>{"LAN 스캔 완료, 6 대 발견"});
    EXPECT_EQ(capture.messages(k_target, log::Level::debug),
              (std::vector<std::string>{"서브넷 스캔: 10.1.2.0/24", "서브넷 스캔: 10.1.2.0/24"}));
    // Only the two 10.1.2.x interfaces were scanned, each without its own address.
    ASSERT_EQ(probed.size(), 506u);
    // A /24 has 254 host addresses; less the interface's own that is 253, and 2 x 253 = 506. Index
    // 253 thus separates the two interfaces' probes, and the ASSERT on the size keeps begin() +
    // 253 within the vector.
    EXPECT_EQ(probed.front(), ip::make_address_v4("10.1.2.1"));
    EXPECT_EQ(std::count(probed.begin(), probed.begin() + 253, ip::make_address_v4("10.1.2.5")), 0);
    EXPECT_EQ(std::count(probed.begin() + 253, probed.end(), ip::make_address_v4("10.1.2.6")), 0);
    // Each interface skips just its own address, so the second one still probes 10.1.2.5.
    EXPECT_EQ(std::count(probed.begin() + 253, probed.end(), ip::make_address_v4("10.1.2.5")), 1);
}

TEST(Scanner, ListingFailureEmptiesTheListWithoutSummary) {
    runtime::Runtime rt(2);
    EquipmentOptions options;
    // Captured by reference, so flipping it later changes what the same state sees on its second
    // scan.
    bool fail = true;
    options.list_interfaces = [&] {
        // An InterfaceListing built from a string is a failed listing; its text ends up at the end
        // of the debug line.
        return fail ? InterfaceListing(std::string("권한 없음"))
                    : test::interfaces({{"lo", "127.0.0.1"}});
    };
    auto state = CollectorState::create(std::make_shared<test::RecordingSink>(), nullptr,
                                        rt.executor(), options);
    // Seeded so that an empty list afterwards proves the scan cleared it, rather than that it
    // never held anything.
    state->replace_devices({found("10.1.2.5", "10.1.2.9")});
    {
        log::ScopedCapture capture;
        test::run(rt, scan_local_networks(state));
        EXPECT_TRUE(state->devices().empty());
        EXPECT_EQ(capture.messages(k_target, log::Level::debug),
                  std::vector<std::string>{"로컬 인터페이스 조회 실패: 권한 없음"});
        EXPECT_TRUE(capture.messages(k_target, log::Level::info).empty());
    }
    {
        // Nothing usable (loopback only): an empty scan still says so.
        fail = false;
        // Seeded again, since the first scan emptied the list.
        state->replace_devices({found("10.1.2.5", "10.1.2.9")});
        log::ScopedCapture capture;
        test::run(rt, scan_local_networks(state));
        EXPECT_TRUE(state->devices().empty());
        EXPECT_EQ(capture.messages(k_target, log::Level::info),
                  std::vector<std::string>{"LAN 스캔 완료, 0 대 발견"});
    }
}
