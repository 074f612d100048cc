#include "equipment/collector.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

constexpr const char* k_guid = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view k_collector = "VantoraHelper::equipment::collector";

// Infos of the collector and the scanner, in order.
std::vector<std::string> run_lines(const log::ScopedCapture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
        if (e.level == log::Level::info && e.target.starts_with("VantoraHelper::equipment::")) {
            out.push_back(e.message);
        }
    }
    return out;
}

}  // namespace

TEST(Collector, StartUpPairThenPeriodicRunsReportEveryInterfaceOfADevice) {
    test::Snmpd snmpd({.addresses = {"127.0.0.20"}, .sys_descr = "MFP X"});
    runtime::Runtime rt(2);
    auto sink = std::make_shared<test::RecordingSink>();
    auto config = test::config_with_guid(k_guid);
    EquipmentOptions options;
    options.snmp_port = snmpd.port();
    // Ethernet and Wi-Fi on the same network, scanned onto loopback.
    options.list_interfaces = [] {
        return test::interfaces({{"eth0", "10.1.2.5"}, {"wlan0", "10.1.2.6"}});
    };
    options.probe_address = [](ip::address_v4 a) {
        return ip::address_v4({127, 0, 0, a.to_bytes()[3]});
    };
    options.equipment_list_url =
        "https://127.0.0.1:" + std::to_string(test::free_port()) + "/getEqList";
    // Periods long enough that the periodic pair ends before the next one starts, also on a busy
    // machine under the sanitizers (a scan took 2.2 s there).
    options.discovery_period = 4s;
    options.polling_period = 4s;
    auto state = CollectorState::create(sink, config, rt.executor(), options);

    log::ScopedCapture capture;
    runtime::spawn(rt.executor(), run_collector(state), "collector");
    // The second discovery and poll run side by side: wait for both to end.
    ASSERT_TRUE(test::eventually(
        [&] {
            return capture.count("폴링 완료") >= 2 &&
                   capture.count("LAN 스캔 완료, 2 대 발견") >= 2;
        },
        30s));
    const auto lines = run_lines(capture);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"장비 발견 시작", "LAN 스캔 완료, 2 대 발견",
                                        "폴링 시작 — 2 대", "폴링 완료"}));
    // The periodic discovery and poll run side by side after the start-up pair.
    EXPECT_EQ(std::count(lines.begin() + 4, lines.end(), "장비 발견 시작"), 1);
    EXPECT_EQ(std::count(lines.begin() + 4, lines.end(), "폴링 시작 — 2 대"), 1);
    // The server list was unavailable; discovery carried on with the scan.
    EXPECT_EQ(capture.messages("VantoraHelper::equipment::server_list", log::Level::warn).size(),
              2u);

    auto reports = sink->reports();
    ASSERT_GE(reports.size(), 4u);
    reports.resize(2);  // the start-up poll
    std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.lhost < b.lhost; });
    EXPECT_EQ(reports[0].lhost, "10.1.2.5");
    EXPECT_EQ(reports[1].lhost, "10.1.2.6");
    for (const auto& r : reports) {
        EXPECT_EQ(r.guid, k_guid);
        EXPECT_EQ(r.eqIp, "127.0.0.20");
        EXPECT_EQ(r.passport, 0);
        EXPECT_TRUE(r.data.starts_with(
            R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"MFP X"})"))
            << r.data;
    }
    rt.shutdown();
}

TEST(Collector, PollSkipsEmptyListsAndSilentDevices) {
    runtime::Runtime rt(2);
    auto sink = std::make_shared<test::RecordingSink>();
    auto config = test::config_with_guid(k_guid);
    EquipmentOptions options;
    options.snmp_port = test::free_udp_port({"127.0.0.23"});
    auto state = CollectorState::create(sink, config, rt.executor(), options);
    {
        log::ScopedCapture capture;
        test::run(rt, poll(state));
        EXPECT_EQ(capture.messages(k_collector, log::Level::debug),
                  std::vector<std::string>{"폴링할 장비 없음"});
        EXPECT_TRUE(capture.messages(k_collector, log::Level::info).empty());
    }
    {
        // Nothing listens on 127.0.0.23: both walks end empty at once.
        state->replace_devices(
            {{ip::make_address_v4("10.1.2.5"), ip::make_address_v4("127.0.0.23")}});
        log::ScopedCapture capture;
        test::run(rt, poll(state));
        EXPECT_EQ(capture.messages(k_collector, log::Level::debug),
                  std::vector<std::string>{"SNMP 응답 없음: 127.0.0.23"});
        EXPECT_EQ(capture.messages(k_collector, log::Level::info),
                  (std::vector<std::string>{"폴링 시작 — 1 대", "폴링 완료"}));
    }
    EXPECT_EQ(sink->size(), 0u);
}

TEST(Collector, EndsCleanlyWhenTheRuntimeStopsMidScan) {
    // Devices that take the probes and never answer keep probes in flight at the stop.
    const auto port = test::free_udp_port({"127.0.0.40", "127.0.0.41"});
    test::SilentDevices silent({"127.0.0.40", "127.0.0.41"}, port);
    auto sink = std::make_shared<test::RecordingSink>();
    {
        runtime::Runtime rt(2);
        EquipmentOptions options;
        options.snmp_port = port;
        options.list_interfaces = [] { return test::interfaces({{"eth0", "10.1.2.5"}}); };
        options.probe_address = [](ip::address_v4 a) {
            return ip::address_v4({127, 0, 0, a.to_bytes()[3]});
        };
        options.equipment_list_url =
            "https://127.0.0.1:" + std::to_string(test::free_port()) + "/getEqList";
        auto state =
            CollectorState::create(sink, test::config_with_guid(k_guid), rt.executor(), options);
        log::ScopedCapture capture;
        runtime::spawn(rt.executor(), run_collector(state), "collector");
        ASSERT_TRUE(test::eventually([&] { return capture.count("장비 발견 시작") == 1; }));
        std::this_thread::sleep_for(300ms);
    }  // the runtime goes first, with the scan's probes and the collector task still pending
    EXPECT_EQ(sink->size(), 0u);
}
