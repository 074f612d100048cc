// The walker against a fake agent, for what no real agent does: wrong request ids, other
// communities, other PDUs, undecodable datagrams, silence, SNMPv2c only, repeated OIDs.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <chrono>

#include "snmp/walker.hpp"
#include "snmp_peers.hpp"
#include "snmpd.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::snmp;
using test::FakeAgent;

namespace {

// Parses OID text with or without a leading dot; the tests use both forms. It also runs while the
// constants below are initialized, before main.
Oid oid(std::string_view text) {
    return parse_oid(text).value();
}

// Three plain rows under system.
const std::vector<VarBind> k_rows = {
    {oid(".1.3.6.1.2.1.1.1.0"), OctetString{"printer"}},
    {oid(".1.3.6.1.2.1.1.3.0"), TimeTicks{100}},
    {oid(".1.3.6.1.2.1.1.5.0"), OctetString{"name"}},
};

// The text form that the walker gives to k_rows, row for row. Both lists must be changed together,
// because the tests serve the one and expect the other.
const std::vector<WalkEntry> k_row_entries = {
    {".1.3.6.1.2.1.1.1.0", "printer"},
    {".1.3.6.1.2.1.1.3.0", "TIMETICKS: 100"},
    {".1.3.6.1.2.1.1.5.0", "name"},
};

// The entries that a walk has collected after n good answers. n must not exceed the three rows, as
// the end iterator is computed without a check.
std::vector<WalkEntry> first(std::size_t n) {
    return {k_row_entries.begin(), k_row_entries.begin() + static_cast<std::ptrdiff_t>(n)};
}

template <class T>
std::future<T> start(runtime::Runtime& rt, runtime::Task<T> task) {
    // Spawns the task and returns at once with a future, so that several requests can run side by
    // side; get() on the future waits for the result. The Runtime has to live until then.
    return boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()), std::move(task),
                                 boost::asio::use_future);
}

}  // namespace

TEST(WalkerFake, ValuesNoRealAgentSends) {
    const std::vector<VarBind> table = {
        {oid(".1.3.6.1.4.1.5.1"), Boolean{true}},
        {oid(".1.3.6.1.4.1.5.2"), Boolean{false}},
        {oid(".1.3.6.1.4.1.5.3"), Opaque{std::string("\x9F\x78\x04", 3)}},
        {oid(".1.3.6.1.4.1.5.4"), Null{}},
        {oid(".1.3.6.1.4.1.5.5"), RawValue{"\x47", "\x09"}},  // old UInteger32, kept raw
        {oid(".1.3.6.1.4.1.5.6"), RawValue{"\x30", "\x02\x01\x05"}},
    };
    // The handler refers to `table`, which is declared before the agent and therefore outlives it.
    FakeAgent agent([&](const Message& m) { return test::serve_table(table, m); });
    runtime::Runtime rt(2);
    auto walk = test::run(rt, snmp_walk(agent.address(), SnmpVersion::V2c, agent.port()));
    ASSERT_TRUE(walk);
    // Opaque octets are listed in decimal, 9F 78 04 as 159, 120, 4, while a raw value appears as
    // hex octets joined by dashes. The Null row keeps its entry with an empty text, so an empty
    // text does not end a walk.
    EXPECT_EQ(walk->entries, (std::vector<WalkEntry>{{".1.3.6.1.4.1.5.1", "true"},
                                                     {".1.3.6.1.4.1.5.2", "false"},
                                                     {".1.3.6.1.4.1.5.3", "OPAQUE: [159, 120, 4]"},
                                                     {".1.3.6.1.4.1.5.4", ""},
                                                     {".1.3.6.1.4.1.5.5", "09"},
                                                     {".1.3.6.1.4.1.5.6", "02-01-05"}}));
    auto get =
        test::run(rt, snmp_get(agent.address(), ".1.3.6.1.4.1.5.3", SnmpVersion::V1, agent.port()));
    EXPECT_EQ(get.value(), "OPAQUE: [159, 120, 4]");

    // For a Get, the end-of-view marker is returned as text. In a walk the same marker ends the
    // loop and yields no entry.
    FakeAgent end_of_view([](const Message& m) -> std::vector<std::string> {
        return {test::response(m, {{m.bindings[0].oid, EndOfMibView{}}})};
    });
    auto eom = test::run(rt, snmp_get(end_of_view.address(), "1.3.6.1.2.1.1.1.0", SnmpVersion::V2c,
                                      end_of_view.port()));
    EXPECT_EQ(eom.value(), "END OF MIB VIEW");
}

// The fake agent's answers are made by our encoder; net-snmp's snmpget must read them as the
// values they were meant to be.
TEST(WalkerFake, NetSnmpReadsTheFakeAgentsEncoding) {
    struct Row {
        Value value;
        std::string net_snmp;
    };
    // Includes the upper limits of the unsigned types. In BER these need a leading zero octet so
    // that they do not read as negative: 4294967295 takes five octets and the Counter64 maximum
    // nine. The 4242 ticks are hundredths of a second, hence 42.42.
    const std::vector<Row> rows = {
        {Integer{-5}, "INTEGER: -5"},
        {Integer{2147483647}, "INTEGER: 2147483647"},
        {OctetString{"hi there"}, "STRING: \"hi there\""},
        {Null{}, "NULL"},
        {ObjectIdentifier{{1, 3, 6, 1, 4, 1, 2435}}, "OID: .1.3.6.1.4.1.2435"},
        {IpAddress{{10, 1, 2, 3}}, "IpAddress: 10.1.2.3"},
        {Counter32{4294967295U}, "Counter32: 4294967295"},
        {Gauge32{128}, "Gauge32: 128"},
        {TimeTicks{4242}, "Timeticks: (4242) 0:00:42.42"},
        {Counter64{18446744073709551615ULL}, "Counter64: 18446744073709551615"},
        {NoSuchObject{}, "No Such Object available on this agent at this OID"},
        {NoSuchInstance{}, "No Such Instance currently exists at this OID"},
    };
    std::vector<VarBind> table;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        table.push_back({oid(".1.3.6.1.4.1.5"), rows[i].value});
        // Numbers the rows from 1, so rows[0] is served at .1.3.6.1.4.1.5.1 and rows[11] at
        // .1.3.6.1.4.1.5.12. The index i thus selects matching elements in both lists.
        table.back().oid.push_back(i + 1);
    }
    // Answers exact matches only, which is enough for a Get. An OID outside the table gets no
    // answer, and snmpget then gives up after its two seconds without a retry.
    FakeAgent agent([&](const Message& m) -> std::vector<std::string> {
        for (const auto& row : table) {
            if (row.oid == m.bindings.at(0).oid) {
                return {test::response(m, {row})};
            }
        }
        return {};
    });
    test::TempDir dir;
    const auto env = test::net_snmp_env(dir.path());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto out =
            test::run_tool({"snmpget", "-v2c", "-c", "public", "-On", "-Ov", "-t", "2", "-r", "0",
                            "127.0.0.1:" + std::to_string(agent.port()), oid_text(table[i].oid)},
                           env);
        EXPECT_EQ(out, rows[i].net_snmp + "\n") << rows[i].net_snmp;
    }
}

TEST(WalkerFake, RequestIdsCountFromZeroOnOneSocket) {
    FakeAgent agent([](const Message& m) { return test::serve_table(k_rows, m); });
    runtime::Runtime rt(2);
    auto walk = test::run(rt, snmp_walk(agent.address(), SnmpVersion::V2c, agent.port()));
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->entries, k_row_entries);
    auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 4U);  // three rows and the endOfMibView
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& m = requests[i].message;
        EXPECT_EQ(m.request_id, std::int64_t(i));
        EXPECT_EQ(m.version, k_version_2c);
        EXPECT_EQ(m.community, "public");
        EXPECT_EQ(m.pdu_type, pdu::k_get_next_request);
        ASSERT_EQ(m.bindings.size(), 1U);
        EXPECT_EQ(m.bindings[0].oid, i == 0 ? oid("1.3.6.1") : k_rows[i - 1].oid);
        EXPECT_EQ(m.bindings[0].value, Value(Null{}));
        EXPECT_EQ(requests[i].source_port, requests[0].source_port);
    }
    auto get = test::run(
        rt, snmp_get(agent.address(), "1.3.6.1.2.1.1.5.0", SnmpVersion::V1, agent.port()));
    EXPECT_EQ(get.value(), "name");
    // Fetches the list again to include the Get. The walk's requests are still at the front, so
    // requests[0] can be used to compare ports: a new call starts its IDs at 0 again and opens its
    // own socket.
    requests = agent.requests();
    EXPECT_EQ(requests.back().message.request_id, 0);
    EXPECT_EQ(requests.back().message.version, k_version_1);
    EXPECT_EQ(requests.back().message.pdu_type, pdu::k_get_request);
    EXPECT_NE(requests.back().source_port, requests[0].source_port);
}

// The third GetNext of a walk, and every Get, gets a bad answer: the walk keeps the two
// entries it has, the get fails with a Network error.
TEST(WalkerFake, BadAnswersEndWalkAndFailGet) {
    struct Case {
        const char* name;
        std::function<std::string(const Message&)> answer;
    };
    // Starts from an answer that would be accepted, with the request's own version, community and
    // ID, and lets `change` spoil it. Each case made this way therefore fails for the one field it
    // alters.
    auto tweak = [](auto change) {
        return [change](const Message& request) {
            Message m = request;
            m.pdu_type = pdu::k_response;
            m.bindings = {{request.bindings[0].oid, Integer{1}}};
            change(m);
            return encode_message(m).value();
        };
    };
    // The longer community ends in a NUL octet, so a comparison that stops at NUL would take it
    // for "public". The undecodable datagram announces three octets and holds two. In the trap
    // case the lengths fit, and the tag A4 is what makes it unacceptable.
    const std::vector<Case> cases = {
        {"request id", tweak([](Message& m) { m.request_id += 1; })},
        {"community", tweak([](Message& m) { m.community = "Public"; })},
        {"community longer", tweak([](Message& m) { m.community = std::string("public\0", 7); })},
        {"get request pdu", tweak([](Message& m) { m.pdu_type = pdu::k_get_request; })},
        {"report pdu", tweak([](Message& m) { m.pdu_type = pdu::k_report; })},
        {"undecodable", [](const Message&) { return std::string("\x30\x03\x02\x01", 4); }},
        {"v1 trap", [](const Message&) { return std::string("\x30\x05\x02\x01\x00\xA4\x00", 7); }},
    };
    runtime::Runtime rt(2);
    for (const auto& c : cases) {
        FakeAgent agent([&](const Message& m) -> std::vector<std::string> {
            // IDs 0 and 1 are the walk's first two requests. The PDU type is tested as well
            // because a Get also starts at ID 0 and must receive the bad answer straight away.
            if (m.pdu_type == pdu::k_get_next_request && m.request_id < 2) {
                return test::serve_table(k_rows, m);
            }
            return {c.answer(m)};
        });
        auto walk = test::run(rt, snmp_walk(agent.address(), SnmpVersion::V1, agent.port()));
        ASSERT_TRUE(walk) << c.name;
        EXPECT_EQ(walk->entries, first(2)) << c.name;
        auto get = test::run(
            rt, snmp_get(agent.address(), "1.3.6.1.2.1.1.1.0", SnmpVersion::V2c, agent.port()));
        ASSERT_FALSE(get) << c.name;
        EXPECT_EQ(get.error().kind(), SnmpError::Kind::Network) << c.name;
        // The prefix is fixed Korean text for a network error, so a change to that wording has to
        // be made here too.
        EXPECT_TRUE(get.error().message().starts_with("SNMP 네트워크 오류: ")) << c.name;
    }
}

// How a walk ends on answers that are well-formed; the third GetNext gets the odd answer.
TEST(WalkerFake, WalkEndConditions) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const Message&)> third;
        std::vector<WalkEntry> entries;
    };
    // Captures the bindings and the status by value, because the returned handler is called long
    // after the temporaries in the table below are gone.
    auto with = [](std::vector<VarBind> bindings, std::int64_t status = 0) {
        return [bindings, status](const Message& m) -> std::vector<std::string> {
            return {test::response(m, bindings, status)};
        };
    };
    // Higher than the OIDs in k_rows and inside the subtree, so with an ordinary value it would be
    // taken as a fourth row. Cases that use it fail only for their status or their special value.
    const auto beyond = oid(".1.3.6.1.2.1.1.9.0");
    // The sibling .1.3.6.10 begins with the same characters as the root .1.3.6.1, so the subtree
    // test must compare arcs and not text. In the last case the walk keeps the new binding and
    // stops at the repeated one behind it.
    const std::vector<Case> cases = {
        {"error status", with({{beyond, Integer{1}}}, 5), first(2)},
        {"no binding", with({}), first(2)},
        {"left the subtree", with({{oid(".1.3.6.2.1"), Integer{1}}}), first(2)},
        {"sibling of the root", with({{oid(".1.3.6.10"), Integer{1}}}), first(2)},
        {"no such object", with({{beyond, NoSuchObject{}}}), first(2)},
        {"no such instance", with({{beyond, NoSuchInstance{}}}), first(2)},
        {"end of mib view", with({{beyond, EndOfMibView{}}}), first(2)},
        // a device that repeats the OID it was asked for, or one it gave before, would be
        // asked the same again and again; the walk stops there
        {"same oid as asked", with({{k_rows[1].oid, Integer{1}}}), first(2)},
        {"earlier oid", with({{k_rows[0].oid, Integer{1}}}), first(2)},
        {"new oid then repeat in one answer",
         with({{beyond, Integer{9}}, {k_rows[0].oid, Integer{1}}}),
         {k_row_entries[0], k_row_entries[1], {".1.3.6.1.2.1.1.9.0", "9"}}},
    };
    runtime::Runtime rt(2);
    for (const auto& c : cases) {
        FakeAgent agent([&](const Message& m) -> std::vector<std::string> {
            if (m.request_id == 2) {
                return c.third(m);
            }
            if (m.request_id > 2) {
                return {};  // not asked again
            }
            return test::serve_table(k_rows, m);
        });
        auto walk = test::run(rt, snmp_walk(agent.address(), SnmpVersion::V2c, agent.port()));
        ASSERT_TRUE(walk) << c.name;
        EXPECT_EQ(walk->entries, c.entries) << c.name;
        // Three requests mean that the odd answer ended the walk at once. One more request would
        // have met silence and still have left the entries unchanged, so the entries alone cannot
        // show this.
        EXPECT_EQ(agent.requests().size(), 3U) << c.name;
    }
}

TEST(WalkerFake, OutOfOrderOidsAndSeveralBindingsAreKept) {
    const auto a = oid(".1.3.6.1.2.1.1.5.0");
    const auto b = oid(".1.3.6.1.2.1.1.2.0");  // lower than a, but new
    const auto c = oid(".1.3.6.1.2.1.1.3.0");
    const auto d = oid(".1.3.6.1.2.1.1.4.0");
    // The OIDs come back as 5, 2, 3, 4. The walk must keep the 2 that follows the 5, so it can
    // stop only on an OID it has seen before and not merely on a lower one.
    FakeAgent agent([&](const Message& m) -> std::vector<std::string> {
        switch (m.request_id) {
            case 0:
                return {test::response(m, {{a, Integer{1}}})};
            case 1:
                return {test::response(m, {{b, Integer{2}}})};
            case 2:
                return {test::response(m, {{c, Integer{3}}, {d, Integer{4}}})};
            default:
                return {test::response(m, {{m.bindings[0].oid, EndOfMibView{}}})};
        }
    });
    runtime::Runtime rt(2);
    auto walk = test::run(rt, snmp_walk(agent.address(), SnmpVersion::V2c, agent.port()));
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->entries, (std::vector<WalkEntry>{{".1.3.6.1.2.1.1.5.0", "1"},
                                                     {".1.3.6.1.2.1.1.2.0", "2"},
                                                     {".1.3.6.1.2.1.1.3.0", "3"},
                                                     {".1.3.6.1.2.1.1.4.0", "4"}}));
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[3].message.bindings[0].oid, d);  // the last binding of the answer
}

TEST(WalkerFake, GetTakesTheFirstBindingAndIgnoresErrorStatus) {
    // Neither returned OID is the requested one and the status is nonzero, yet the Get yields the
    // first value. A walk differs here, since a nonzero status ends it. An answer without bindings
    // is what makes a Get fail.
    FakeAgent agent([](const Message& m) -> std::vector<std::string> {
        if (m.bindings[0].oid == oid("1.3.6.1.2.1.1.1.0")) {
            return {test::response(
                m, {{oid("1.3.6.1.9"), OctetString{"x"}}, {oid("1.3.6.1.8"), OctetString{"y"}}},
                5)};
        }
        return {test::response(m, {})};
    });
    runtime::Runtime rt(2);
    EXPECT_EQ(
        test::run(rt, snmp_get(agent.address(), "1.3.6.1.2.1.1.1.0", SnmpVersion::V1, agent.port()))
            .value(),
        "x");
    auto none = test::run(
        rt, snmp_get(agent.address(), "1.3.6.1.2.1.1.2.0", SnmpVersion::V1, agent.port()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "SNMP 응답 없음");
}

// The 2-second cases run side by side so that they cost about 4 seconds together.
TEST(WalkerFake, TimeOuts) {
    FakeAgent silent([](const Message&) { return std::vector<std::string>{}; });
    // Silent to SNMPv1, so the fallback walk has to wait out one timeout before it tries SNMPv2c
    // and receives the rows.
    FakeAgent v2c_only([](const Message& m) -> std::vector<std::string> {
        if (m.version == k_version_1) {
            return {};
        }
        return test::serve_table(k_rows, m);
    });
    // answers two SNMPv1 GetNexts, then falls silent
    FakeAgent v1_stalls([](const Message& m) -> std::vector<std::string> {
        if (m.version == k_version_1 && m.request_id < 2) {
            return test::serve_table(k_rows, m);
        }
        // This branch would serve all three rows if the walk turned to SNMPv2c. It must not do so
        // once SNMPv1 has produced entries, and both the entries and the recorded versions below
        // would reveal it.
        if (m.version == k_version_2c) {
            return test::serve_table(k_rows, m);
        }
        return {};
    });
    runtime::Runtime rt(2);
    // Taken before the tasks start, so the times below count from the common start and not from
    // the previous wait.
    const auto t0 = std::chrono::steady_clock::now();
    auto since = [t0] { return std::chrono::steady_clock::now() - t0; };
    auto silent_get =
        start(rt, snmp_get(silent.address(), "1.3.6.1.2.1.1.1.0", SnmpVersion::V1, silent.port()));
    auto silent_walk = start(rt, walk_with_fallback(silent.address(), silent.port()));
    auto v2c_walk = start(rt, walk_with_fallback(v2c_only.address(), v2c_only.port()));
    auto stall_walk = start(rt, walk_with_fallback(v1_stalls.address(), v1_stalls.port()));

    auto get = silent_get.get();
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().kind(), SnmpError::Kind::Network);
    // The 1900 ms leave some slack below the two-second timeout for clock and scheduling
    // differences.
    EXPECT_GE(since(), 1900ms);

    auto v2c = v2c_walk.get();
    EXPECT_GE(since(), 1900ms);
    ASSERT_TRUE(v2c);
    EXPECT_EQ(v2c->entries, k_row_entries);
    auto requests = v2c_only.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].message.version, k_version_1);
    EXPECT_EQ(requests[1].message.version, k_version_2c);

    auto stalled = stall_walk.get();
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->entries, first(2));
    for (const auto& r : v1_stalls.requests()) {
        EXPECT_EQ(r.message.version, k_version_1);
    }

    auto nothing = silent_walk.get();
    // Two timeouts in a row, one for SNMPv1 and one for SNMPv2c, make about four seconds. The
    // result is still a success with no entries, not an error.
    EXPECT_GE(since(), 3900ms);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->entries.empty());
    // One datagram for each of the three attempts also shows that a timeout is not followed by a
    // retry.
    EXPECT_EQ(silent.requests().size(), 3U);  // get, SNMPv1 walk, SNMPv2c walk
}

TEST(WalkerFake, ClosedPortAndIpv6) {
    runtime::Runtime rt(2);
    // No agent is started on this port, so nothing answers. The Get must report that as a Network
    // error, while the walk returns a successful but empty result.
    const auto closed = test::free_udp_port();
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    auto get = test::run(rt, snmp_get(loopback, "1.3.6.1.2.1.1.1.0", SnmpVersion::V1, closed));
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().kind(), SnmpError::Kind::Network);
    auto walk = test::run(rt, snmp_walk(loopback, SnmpVersion::V1, closed));
    ASSERT_TRUE(walk);
    EXPECT_TRUE(walk->entries.empty());

    FakeAgent agent([](const Message& m) { return test::serve_table(k_rows, m); }, "::1");
    // Placed after the IPv4 checks, so those have already run on a machine without IPv6.
    if (!agent.ok()) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    auto walk6 = test::run(rt, snmp_walk(agent.address(), SnmpVersion::V2c, agent.port()));
    ASSERT_TRUE(walk6);
    EXPECT_EQ(walk6->address, "::1");
    EXPECT_EQ(walk6->entries, k_row_entries);
}
