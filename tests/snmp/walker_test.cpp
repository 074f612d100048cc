/*
 * Runs the SNMP get, walk and fallback calls against a real snmpd process, checking how values of
 * different types become text, which OIDs a walk yields and where it stops. The fixture's tests
 * share one agent, while each test has a runtime of its own. A walk is judged by its OIDs against
 * the net-snmp command-line tool, and a few known values are then looked up in it. The cap test
 * needs far more entries, so it starts a separate agent.
 */
#include "snmp/walker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <sstream>

#include "log/log.hpp"
#include "snmp_peers.hpp"
#include "snmpd.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::snmp;
using vantora::test::FakeAgent;
using vantora::test::Snmpd;

namespace {

const std::string k_pass_persist = test::source_path("tests/peers/snmp_pass_persist.py").string();

// One agent for the rendering and comparison cases: a fixed view (so that two walks see the
// same OIDs), values of every type snmpd can be told to send, and the interface-1 physical
// address replaced by six printable octets.
std::string small_agent_config() {
    // Whatever is overridden here lies under one of the three included subtrees; an OID outside
    // them could not be read. The octets 0x41420D0A are A, B, carriage return and line feed and
    // count as text, while the lone 0x00 has to come out as hex. 4294967295 is 2^32 - 1, the
    // largest Counter32.
    return "rocommunity public 127.0.0.1 -V walkview\n"
           "view walkview included .1.3.6.1.2.1.1\n"
           "view walkview included .1.3.6.1.2.1.2\n"
           "view walkview included .1.3.6.1.4.1.99999\n"
           "sysDescr Vantora test agent\n"
           "override .1.3.6.1.4.1.99999.1.1.0 integer -5\n"
           "override .1.3.6.1.4.1.99999.1.2.0 octet_str 0x00\n"
           "override .1.3.6.1.4.1.99999.1.3.0 octet_str 0x41420D0A\n"
           "override .1.3.6.1.4.1.99999.1.7.0 timeticks 4242\n"
           "override .1.3.6.1.4.1.99999.1.8.0 counter 4294967295\n"
           "override .1.3.6.1.4.1.99999.1.9.0 unsigned 7\n"
           "override .1.3.6.1.4.1.99999.1.10.0 object_id .1.3.6.1.4.1.2435\n"
           "override .1.3.6.1.4.1.99999.1.12.0 octet_str \"hello\"\n"
           "override .1.3.6.1.2.1.2.2.1.6.1 octet_str \"ABCDEF\"\n"
           "pass_persist .1.3.6.1.4.1.99999.2 /usr/bin/python3 " +
           k_pass_persist + " .1.3.6.1.4.1.99999.2 types\n";
}

// GoogleTest builds a new fixture object for every test, so m_rt is fresh each time while the
// static agent lasts from the suite's first test to its last.
class SnmpdTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s_agent = new Snmpd({.config = small_agent_config()}); }
    static void TearDownTestSuite() {
        delete s_agent;
        s_agent = nullptr;
    }
    static Snmpd* s_agent;
    runtime::Runtime m_rt{2};
};
Snmpd* SnmpdTest::s_agent = nullptr;

// The OIDs of `snmpwalk -On` output, in order. snmpwalk prints the endOfMibView that ends an
// SNMPv2c walk as a line of its own; it is no entry.
std::vector<std::string> snmpwalk_oids(const std::string& output) {
    std::vector<std::string> oids;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find(" = ");
        // A string value with a line break in it, such as AB followed by CR LF, can spill onto
        // further output lines, so an entry must open with a dot and have a separator. From
        // ".1.3.6.1.2.1.2.2.1.2.1 = STRING: lo" the part before the separator is kept.
        if (!line.empty() && line[0] == '.' && eq != std::string::npos &&
            line.find("No more variables left in this MIB View", eq) == std::string::npos) {
            oids.push_back(line.substr(0, eq));
        }
    }
    return oids;
}

std::vector<std::string> oids_of(const WalkResult& result) {
    std::vector<std::string> oids;
    for (const auto& e : result.entries) {
        oids.push_back(e.oid);
    }
    return oids;
}

// Returns a pointer into the result, valid only while that result lives, or null when the OID is
// absent. The match is on exact text, leading dot included.
const WalkEntry* find(const WalkResult& result, std::string_view oid) {
    for (const auto& e : result.entries) {
        if (e.oid == oid) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

TEST_F(SnmpdTest, GetRendersEveryTypeTheAgentSends) {
    struct Row {
        const char* oid;
        SnmpVersion version;
        std::string text;
    };
    // The second row leaves out the leading dot, so both spellings have to work. Rows under
    // 99999.2 are answered by the pass_persist script, not by an override. 18446744073709551615 is
    // 2^64 - 1, which would expose a Counter64 read as signed or cut to 32 bits.
    const std::vector<Row> rows = {
        {".1.3.6.1.2.1.1.1.0", SnmpVersion::V1, "Vantora test agent"},
        {"1.3.6.1.4.1.99999.1.1.0", SnmpVersion::V1, "-5"},
        {".1.3.6.1.4.1.99999.1.2.0", SnmpVersion::V1, "00"},
        {".1.3.6.1.4.1.99999.1.3.0", SnmpVersion::V1, "AB\r\n"},
        {".1.3.6.1.4.1.99999.1.7.0", SnmpVersion::V1, "TIMETICKS: 4242"},
        {".1.3.6.1.4.1.99999.1.8.0", SnmpVersion::V1, "COUNTER32: 4294967295"},
        {".1.3.6.1.4.1.99999.1.9.0", SnmpVersion::V1, "UNSIGNED32: 7"},
        {".1.3.6.1.4.1.99999.1.10.0", SnmpVersion::V1, ".1.3.6.1.4.1.2435"},
        {".1.3.6.1.4.1.99999.1.12.0", SnmpVersion::V1, "hello"},
        {".1.3.6.1.4.1.99999.2.1", SnmpVersion::V2c, "COUNTER64: 18446744073709551615"},
        {".1.3.6.1.4.1.99999.2.2", SnmpVersion::V1, "10.1.2.3"},
        {".1.3.6.1.4.1.99999.2.3", SnmpVersion::V1, "UNSIGNED32: 4294967295"},
        {".1.3.6.1.4.1.99999.2.4", SnmpVersion::V1, "DE-AD-BE-EF"},
        // the MAC rule: six printable octets, still in hex
        {".1.3.6.1.2.1.2.2.1.6.1", SnmpVersion::V2c, "41-42-43-44-45-46"},
        // exceptions of SNMPv2c, and the NULL an SNMPv1 agent echoes with noSuchName
        {".1.3.6.1.4.1.99999.1.99.0", SnmpVersion::V2c, "NO SUCH OBJECT"},
        {".1.3.6.1.2.1.1.1.1", SnmpVersion::V2c, "NO SUCH INSTANCE"},
        {".1.3.6.1.4.1.99999.1.99.0", SnmpVersion::V1, ""},
        {".1.3.6.1.4.1.99999.2.1", SnmpVersion::V1, ""},  // no Counter64 in SNMPv1
    };
    for (const auto& row : rows) {
        auto got =
            test::run(m_rt, snmp_get(s_agent->address(), row.oid, row.version, s_agent->port()));
        ASSERT_TRUE(got) << row.oid << ": " << got.error().message();
        EXPECT_EQ(*got, row.text) << row.oid;
    }
    auto empty =
        test::run(m_rt, snmp_get(s_agent->address(), "..", SnmpVersion::V1, s_agent->port()));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "SNMP 파싱 오류: 빈 OID");
}

TEST_F(SnmpdTest, WalksMatchSnmpwalkOfTheSameAgent) {
    const auto env = test::net_snmp_env(s_agent->dir() / "persist");
    // The tool's flag is paired with the enum so that both walks use the same protocol version;
    // across versions the lists would differ at the Counter64 entry.
    for (auto [version, flag] : {std::pair{SnmpVersion::V1, "-v1"}, {SnmpVersion::V2c, "-v2c"}}) {
        auto walk = test::run(m_rt, snmp_walk(s_agent->address(), version, s_agent->port()));
        ASSERT_TRUE(walk) << walk.error().message();
        EXPECT_EQ(walk->address, "127.0.0.1");
        const auto expected =
            snmpwalk_oids(test::run_tool({"snmpwalk", flag, "-c", "public", "-On", "-t", "2", "-r",
                                          "0", s_agent->endpoint(), ".1.3.6.1"},
                                         env));
        // Two empty lists would compare equal, so the tool must first have listed at least 21
        // OIDs.
        ASSERT_GT(expected.size(), 20U) << flag;
        const auto got = oids_of(*walk);
        // Values are left out of the comparison, since sysUpTime lies in the view and moves on
        // between the walks. With both ends given, mismatch stops where the shorter list ends: for
        // a, b against a, b, c it returns our end and their c, so equality needs both iterators at
        // their ends.
        const auto [ours, theirs] =
            std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_TRUE(ours == got.end() && theirs == expected.end())
            << flag << ": first difference at entry " << (ours - got.begin()) << ": "
            << (ours == got.end() ? "(end)" : *ours) << " vs "
            << (theirs == expected.end() ? "(end)" : *theirs) << "; our last: "
            << (walk->entries.empty()
                    ? ""
                    : walk->entries.back().oid + " = " + walk->entries.back().value);

        // the agent's view ends inside 1.3.6.1: SNMPv1 ends on noSuchName, SNMPv2c on
        // endOfMibView, and neither leaves an entry for it
        for (const auto& e : walk->entries) {
            EXPECT_NE(e.value, "END OF MIB VIEW") << e.oid;
        }
        const auto* mac = find(*walk, ".1.3.6.1.2.1.2.2.1.6.1");
        ASSERT_NE(mac, nullptr) << flag;
        EXPECT_EQ(mac->value, "41-42-43-44-45-46");
        const auto* text = find(*walk, ".1.3.6.1.4.1.99999.1.3.0");
        ASSERT_NE(text, nullptr) << flag;
        EXPECT_EQ(text->value, "AB\r\n");
        const auto* descr = find(*walk, ".1.3.6.1.2.1.2.2.1.2.1");  // ifDescr of lo
        ASSERT_NE(descr, nullptr) << flag;
        EXPECT_EQ(descr->value, "lo");
        EXPECT_EQ(find(*walk, ".1.3.6.1.4.1.99999.2.1") != nullptr, version == SnmpVersion::V2c);
    }
}

TEST_F(SnmpdTest, FallbackKeepsTheV1Walk) {
    auto walk = test::run(m_rt, walk_with_fallback(s_agent->address(), s_agent->port()));
    ASSERT_TRUE(walk);
    // In an empty walk the search below would find nothing, whichever version had been used.
    ASSERT_FALSE(walk->entries.empty());
    // only SNMPv2c would have given the Counter64 value
    EXPECT_EQ(find(*walk, ".1.3.6.1.4.1.99999.2.1"), nullptr);
}

TEST(SnmpdCap, WalkStopsAtExactly5001EntriesWithOneDebugLine) {
    // This view holds nothing but the script's subtree, so no other OID takes up part of the
    // count.
    Snmpd agent({.config = "rocommunity public 127.0.0.1 -V big\n"
                           "view big included .1.3.6.1.4.1.99999.3\n"
                           "pass_persist .1.3.6.1.4.1.99999.3 /usr/bin/python3 " +
                           k_pass_persist + " .1.3.6.1.4.1.99999.3 6000\n"});
    runtime::Runtime rt(2);
    log::ScopedCapture capture;
    auto walk = test::run(rt, snmp_walk(agent.address(), SnmpVersion::V1, agent.port()));
    ASSERT_TRUE(walk);
    // The entry that crosses the limit of 5000 is kept, which makes 5001. The size is asserted
    // first because front and back need a non-empty list.
    ASSERT_EQ(walk->entries.size(), 5001U);
    EXPECT_EQ(walk->entries.front(), (WalkEntry{".1.3.6.1.4.1.99999.3.1", "1"}));
    EXPECT_EQ(walk->entries.back(), (WalkEntry{".1.3.6.1.4.1.99999.3.5001", "5001"}));
    // Comparing the whole list also fails on a second message.
    EXPECT_EQ(capture.messages("VantoraHelper::snmp::walker", log::Level::debug),
              std::vector<std::string>{"SNMP walk 5000개 초과 — 중단"});
}
