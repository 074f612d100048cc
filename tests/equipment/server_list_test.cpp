/*
 * Checks how equipment records become reports. walk_record_task, split_record_task and
 * uri_record_task each handle one record and send their result to a RecordingSink, while
 * fetch_equipment_list downloads the list and starts such tasks from it. SNMP and web devices are
 * played by local peers whose ports go into the shared EquipmentOptions, which must be filled in
 * before a task starts. Tests wait on the sink when tasks are spawned, and read it directly when
 * test::run has already finished them.
 */
#include "equipment/server_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "https_peer.hpp"
#include "log/log.hpp"
#include "recording_sink.hpp"
#include "snmpd.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::equipment;
namespace ip = boost::asio::ip;

namespace {

constexpr std::string_view k_target = "VantoraHelper::equipment::server_list";
constexpr const char* k_guid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The parts each test needs, built anew every time. Contexts are made from the same shared
// pointers the test holds, so the ports a test sets through options belong to the object its tasks
// are given.
struct Fixture {
    runtime::Runtime rt{2};
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::shared_ptr<EquipmentOptions> options = std::make_shared<EquipmentOptions>();

    // The default lhost matches no interface in these tests; it is there to be recognised again in
    // the report.
    RecordContext context(std::string lhost = "10.0.0.5") {
        return {k_guid, std::move(lhost), sink, options};
    }
};

// parse throws on malformed JSON, so a broken report fails the test here.
nlohmann::json data_of(const protocol::Report& report) {
    return nlohmann::json::parse(report.data);
}

}  // namespace

// One snmpd answering the system group on 127.0.0.20; 127.0.0.23 has no agent at all (the kernel
// refuses at once), so reads of it fail fast.
class ServerListSnmp : public ::testing::Test {
  protected:
    // One agent serves the whole suite; the tests only read from it, so they cannot disturb each
    // other.
    static void SetUpTestSuite() {
        s_snmpd = new test::Snmpd({.addresses = {"127.0.0.20"}, .sys_descr = "Test Printer"});
    }
    static void TearDownTestSuite() {
        delete s_snmpd;
        s_snmpd = nullptr;
    }
    // googletest builds a new fixture object for each test, so the fresh options need the shared
    // agent's port each time.
    void SetUp() override { f.options->snmp_port = s_snmpd->port(); }

    static test::Snmpd* s_snmpd;
    Fixture f;
};
test::Snmpd* ServerListSnmp::s_snmpd = nullptr;

TEST_F(ServerListSnmp, WalkRecordReportsTheWholeWalk) {
    // Spawned, not run to the end, so the sink has to be waited on before its first report is
    // read.
    runtime::spawn(f.rt.executor(), walk_record_task(f.context("127.0.0.1"), "127.0.0.20"), "t");
    ASSERT_TRUE(f.sink->wait_for(1));
    const auto report = f.sink->reports().at(0);
    EXPECT_EQ(report.guid, k_guid);
    EXPECT_EQ(report.lhost, "127.0.0.1");
    EXPECT_EQ(report.eqIp, "127.0.0.20");
    EXPECT_EQ(report.passport, 0);
    EXPECT_FALSE(report.key.has_value());
    // Compared as text because parsed JSON would hide the key order and the exact spelling of the
    // output.
    EXPECT_TRUE(report.data.starts_with(
        R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"Test Printer"},)"))
        << report.data;
    const auto data = data_of(report);
    const auto& oids = data["eqOids"];
    ASSERT_GE(oids.size(), 7u);
    for (const auto& entry : oids) {
        // The final dot matters: without it .1.3.6.1.2.1.10.1, outside the system group, would
        // pass too.
        EXPECT_TRUE(entry["oid"].get<std::string>().starts_with(".1.3.6.1.2.1.1.")) << entry.dump();
    }
    // Searches for the whole object, as the position of this entry in the walk is not part of what
    // is checked. The nested braces make a JSON object because each inner pair starts with a
    // string.
    EXPECT_NE(std::find(oids.begin(), oids.end(),
                        nlohmann::json{{"oid", ".1.3.6.1.2.1.1.5.0"}, {"val", "test-device"}}),
              oids.end());
}

TEST_F(ServerListSnmp, SplitRecordReportsEveryListedOidWithEmptyValuesForUnansweredOnes) {
    log::ScopedCapture capture;
    // Present, absent from the agent, not a number, present again (leading dot kept).
    runtime::spawn(f.rt.executor(),
                   split_record_task(f.context(), "127.0.0.20",
                                     R"({descr:1.3.6.1.2.1.1.1.0,"gone":"1.3.6.1.2.1.99.1.0",)"
                                     R"(bad:1.3.x, name : ".1.3.6.1.2.1.1.5.0"})"),
                   "t");
    // Nobody answers at all on 127.0.0.23: still reported, every value empty.
    runtime::spawn(f.rt.executor(),
                   split_record_task(f.context(), "127.0.0.23", "{a:1.3.6.1.2.1.1.1.0}"), "t");
    // No OID: nothing sent, a DEBUG line.
    runtime::spawn(f.rt.executor(), split_record_task(f.context(), "127.0.0.20", "{x,y}"), "t");
    // Two reports, not three: the record without an OID sends none.
    ASSERT_TRUE(f.sink->wait_for(2));
    auto reports = f.sink->reports();
    // The tasks run independently and may report in either order; sorting by address gives fixed
    // indexes.
    std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.eqIp < b.eqIp; });
    EXPECT_EQ(reports[0].eqIp, "127.0.0.20");
    EXPECT_EQ(reports[0].passport, 1);
    EXPECT_EQ(reports[0].lhost, "10.0.0.5");
    // Entries keep the order of the record. A leading dot is added where missing and not doubled
    // where present, so 1.3.6.1.2.1.1.1.0 and .1.3.6.1.2.1.1.5.0 come out alike. The malformed
    // 1.3.x is kept as .1.3.x with an empty value, so the receiver gets an entry for every listed
    // OID.
    EXPECT_EQ(reports[0].data,
              R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"Test Printer"},)"
              R"({"oid":".1.3.6.1.2.1.99.1.0","val":""},{"oid":".1.3.x","val":""},)"
              R"({"oid":".1.3.6.1.2.1.1.5.0","val":"test-device"}]})");
    EXPECT_EQ(reports[1].passport, 1);
    EXPECT_EQ(reports[1].data,
              R"({"eqIp":"127.0.0.23","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":""}]})");
    // wait_for(2) says nothing about the third task, so its log line is polled for. Once it is
    // there, the sink size below also covers that task.
    EXPECT_TRUE(test::eventually(
        [&] { return capture.count("split data OID 목록 비어있음: 127.0.0.20") == 1; }));
    EXPECT_EQ(f.sink->size(), 2u);
}

TEST(ServerList, SilentOrUnparsableWalkRecordSendsAndLogsNothing) {
    Fixture f;
    const auto port = test::free_udp_port({"127.0.0.24"});
    // The sockets must be bound: on a closed port the kernel would refuse at once and no time-out
    // would be measured.
    test::SilentDevices silent({"127.0.0.24"}, port);
    f.options->snmp_port = port;
    log::ScopedCapture capture;
    const auto started = std::chrono::steady_clock::now();
    test::run(f.rt, walk_record_task(f.context(), "127.0.0.24"));
    test::run(f.rt, walk_record_task(f.context(), "printer.local"));
    test::run(f.rt, split_record_task(f.context(), "300.1.1.1", "{a:1.3.6.1}"));
    // Both versions waited out their time-out on the silent device.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3500ms);
    EXPECT_EQ(f.sink->size(), 0u);
    EXPECT_TRUE(capture.messages(k_target, log::Level::debug).empty());
    EXPECT_TRUE(capture.messages(k_target, log::Level::warn).empty());
}

TEST(ServerList, DevicePageFallsBackToHttpWhenHttpsFailsOrIsEmpty) {
    Fixture f;
    // Two peers offer the same paths, one over TLS and one over plain HTTP, so the body in a
    // report tells which of them supplied it.
    test::HttpsPeer secure;
    test::HttpsPeer plain(true);
    f.options->device_https_port = secure.port();
    f.options->device_http_port = plain.port();
    secure.set_route("/empty", {.body = ""});
    // The bytes C3 D1 are 총 in EUC-KR. The report must hold it as UTF-8, which shows that the
    // charset in the content type is applied.
    plain.set_route("/empty",
                    {.body = "\xc3\xd1 1234", .content_type = "text/html; charset=euc-kr"});
    secure.set_route("/full", {.body = "<p>secure</p>"});
    plain.set_route("/full", {.body = "plain"});
    secure.set_route("/loop", {.redirect = "/loop"});
    plain.set_route("/loop", {.status = 404, .body = ""});

    test::run(f.rt, uri_record_task(f.context(), "127.0.0.1", "counter", "/empty"));
    test::run(f.rt, uri_record_task(f.context(), "127.0.0.1", "full", "/full"));
    test::run(f.rt, uri_record_task(f.context(), "127.0.0.1", "loop", "/loop"));
    // Each run finishes before the next begins, so the reports stand in call order and need no
    // sorting.
    const auto reports = f.sink->reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].data, R"({"key":"counter","val":"총 1234"})");
    EXPECT_EQ(reports[0].eqIp, "127.0.0.1");
    EXPECT_EQ(reports[0].passport, 0);
    EXPECT_EQ(reports[1].data, R"({"key":"full","val":"<p>secure</p>"})");
    // An endless redirect gives up after 10 follows; the HTTP error page is reported, empty.
    EXPECT_EQ(reports[2].data, R"({"key":"loop","val":""})");
    const auto requests = secure.requests();
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/loop"; }),
        11);
    // HTTPS gave a non-empty page for /full, so the HTTP peer must not have been asked.
    const auto plain_requests = plain.requests();
    EXPECT_EQ(std::count_if(plain_requests.begin(), plain_requests.end(),
                            [](auto& r) { return r.path == "/full"; }),
              0);
}

TEST(ServerList, DevicePageFailureIsLoggedWithBothAddresses) {
    Fixture f;
    // Nothing listens on either port, so HTTPS and then HTTP are refused and there is no page to
    // report.
    f.options->device_https_port = test::free_port();
    f.options->device_http_port = test::free_port();
    log::ScopedCapture capture;
    test::run(f.rt, uri_record_task(f.context(), "127.0.0.1", "k", "/p"));
    EXPECT_EQ(f.sink->size(), 0u);
    EXPECT_EQ(capture.messages(k_target, log::Level::debug),
              std::vector<std::string>{fmt::format(
                  "URI 데이터 조회 실패: https://127.0.0.1:{}/p / http://127.0.0.1:{}/p",
                  *f.options->device_https_port, *f.options->device_http_port)});
}

TEST_F(ServerListSnmp, FetchedListStartsOneTaskPerUsableRecord) {
    // Needed before the fetch, because the list server's certificate is verified.
    test::trust_test_ca();
    test::HttpsPeer server;
    test::HttpsPeer device_plain(true);
    f.options->equipment_list_url = server.url("/getEqList");
    f.options->device_https_port = test::free_port();  // nothing there: HTTP is used
    f.options->device_http_port = device_plain.port();
    f.options->list_interfaces = [] {
        return test::interfaces({{"lo", "127.0.0.1"}, {"lo", "::1"}, {"eth0", "10.9.9.9"}});
    };
    device_plain.set_route("/status", {.body = "매수 42"});
    // The status is not looked at.
    server.set_route("/getEqList",
                     {.status = 500,
                      .body = "127.0.0.20!@#  !@#127.0.0.1!!!counter:/status!@#"
                              "127.0.0.20$$${name:1.3.6.1.2.1.1.5.0}!@#127.0.0.1!!!x:/a:8080!@#"});
    auto config = test::config_with_guid(k_guid);
    test::run(f.rt, fetch_equipment_list(f.sink, config, f.options));
    // Cutting the body at !@# leaves four non-blank records. The bare address is walked, !!! asks
    // for a page and $$$ for listed OIDs; x:/a:8080, with its second colon, yields no report. That
    // makes three, sent by tasks that may still be running when the fetch returns.
    ASSERT_TRUE(f.sink->wait_for(3));
    auto reports = f.sink->reports();
    // The order follows from the text: "eqIp" sorts before "key", and between the two SNMP reports
    // .1.3.6.1.2.1.1.1.0 sorts before .1.3.6.1.2.1.1.5.0.
    std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.data < b.data; });
    ASSERT_EQ(reports.size(), 3u);
    // Sorted: the walk, then the split data, then the page.
    EXPECT_TRUE(reports[0].data.starts_with(
        R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0")"));
    EXPECT_EQ(reports[0].passport, 0);
    EXPECT_EQ(
        reports[1].data,
        R"({"eqIp":"127.0.0.20","eqOids":[{"oid":".1.3.6.1.2.1.1.5.0","val":"test-device"}]})");
    EXPECT_EQ(reports[1].passport, 1);
    EXPECT_EQ(reports[2].data, R"({"key":"counter","val":"매수 42"})");
    for (const auto& r : reports) {
        EXPECT_EQ(r.guid, k_guid);
        EXPECT_EQ(r.lhost, "127.0.0.1");
    }
    // One plain GET without a query is all the list server may see.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/getEqList");
    EXPECT_EQ(requests[0].query, "");
    // The trust setting outlasts the test, so it is taken back for those that follow.
    test::untrust_test_ca();
}

TEST(ServerList, UnavailableOrEmptyListStartsNothing) {
    Fixture f;
    auto config = test::config_with_guid(k_guid);
    test::HttpsPeer server;
    // Holds a usable record, so the certificate alone keeps a task from starting.
    server.set_route("/getEqList", {.body = "127.0.0.20"});
    server.set_route("/empty", {.body = ""});
    const std::string failed = "서버 장비 목록 비어있음 또는 조회 실패";
    {
        // The server's certificate is checked: without the test CA the request fails.
        test::untrust_test_ca();
        log::ScopedCapture capture;
        f.options->equipment_list_url = server.url("/getEqList");
        test::run(f.rt, fetch_equipment_list(f.sink, config, f.options));
        const auto warnings = capture.messages(k_target, log::Level::warn);
        ASSERT_EQ(warnings.size(), 1u);
        // Just the prefix is compared, as the rest is the error text of the TLS failure.
        EXPECT_TRUE(warnings[0].starts_with("getEqList 조회 실패: ")) << warnings[0];
        EXPECT_EQ(capture.messages(k_target, log::Level::debug), std::vector<std::string>{failed});
    }
    {
        test::trust_test_ca();
        log::ScopedCapture capture;
        f.options->equipment_list_url = server.url("/empty");
        test::run(f.rt, fetch_equipment_list(f.sink, config, f.options));
        // The request itself worked, so an empty list gives the debug line but no warning.
        EXPECT_TRUE(capture.messages(k_target, log::Level::warn).empty());
        EXPECT_EQ(capture.messages(k_target, log::Level::debug), std::vector<std::string>{failed});
        test::untrust_test_ca();
    }
    // There is no event to wait for when nothing should happen; the pause gives a task started by
    // mistake time to reach the sink.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(f.sink->size(), 0u);
}
