/*
 * Checks the text and address steps of equipment discovery on literal inputs, with no device or
 * server involved. A server list body is split into typed records, and the OID text of a split
 * record into single OIDs. Further tests choose the local address to report, build the JSON data
 * texts, filter the interfaces and list the addresses to probe. The tests share no state and can
 * run in any order.
 */
#include "equipment/records.hpp"

#include <gtest/gtest.h>

#include "equipment/data_text.hpp"
#include "equipment/scanner.hpp"

using namespace vantora;
using namespace vantora::equipment;
namespace ip = boost::asio::ip;

// One list body with the records it must give, in list order. An empty expectation means that
// every record was dropped without an error; the name is printed when a case fails.
struct ListCase {
    const char* name;
    std::string body;
    std::vector<EquipmentRecord> expected;
};

TEST(EquipmentList, SplitsAndClassifiesRecords) {
    const std::vector<ListCase> cases = {
        {"no separator is one record", "  192.168.0.10\n", {WalkRecord{"192.168.0.10"}}},
        {"blank record skipped, URI record",
         "192.168.0.10!@#   \t !@#192.168.0.20!!!counter:/status.html",
         {WalkRecord{"192.168.0.10"}, UriRecord{"192.168.0.20", "counter", "/status.html"}}},
        {"URI path with a port is skipped",
         "10.0.0.1!!!page:http://10.0.0.1:8080/x!@#10.0.0.2",
         {WalkRecord{"10.0.0.2"}}},
        {"URI record with two !!! parts is skipped", "10.0.0.1!!!a:/b!!!c:/d", {}},
        {"!!! wins over $$$: one colon is a URI record",
         "10.0.0.1!!!k$$$:/p",
         {UriRecord{"10.0.0.1", "k$$$", "/p"}}},
        {"!!! with $$$ and two colons is skipped", "10.0.0.1!!!k:/p$$${a:1.3.6}", {}},
        {"split-data record",
         "10.0.0.3$${x}$$${toner:1.3.6.1.2.1.43.11.1.1.9.1.1}",
         {SplitRecord{"10.0.0.3$${x}", "{toner:1.3.6.1.2.1.43.11.1.1.9.1.1}"}}},
        {"split-data record with two $$$ is skipped", "10.0.0.3$$$a$$$b", {}},
        {"parts are not trimmed",
         " 10.0.0.4 !!! key : /p ",
         {UriRecord{"10.0.0.4 ", " key ", " /p"}}},
        {"empty body", "", {}},
        {"Unicode white space is trimmed too",
         "\u3000\u00A010.0.0.6\u2003\n!@#\u00A0",
         {WalkRecord{"10.0.0.6"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_equipment_list(c.body), c.expected) << c.name;
    }
}

TEST(EquipmentList, OidListTakesTheSecondPieceOfEachMember) {
    EXPECT_EQ(
        parse_oid_list("{toner:1.3.6.1.2.1.43.11.1.1.9.1.1,count:1.3.6.1.2.1.43.10.2.1.4.1.1}"),
        (std::vector<std::string>{"1.3.6.1.2.1.43.11.1.1.9.1.1", "1.3.6.1.2.1.43.10.2.1.4.1.1"}));
    // Quoted JSON as the server escapes it, blanks around OIDs, leading-dot OIDs.
    EXPECT_EQ(parse_oid_list(R"({\"a\": \".1.3.6.1.2.1.1.1.0\" , \"b\":\"1.3.6.1.2.1.1.5.0\"})"),
              (std::vector<std::string>{".1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.5.0"}));
    // Items without exactly one colon and items empty after trimming are dropped.
    EXPECT_EQ(parse_oid_list("{a:1.3.6.1,b,c:d:e,f: \"\" ,g:1.3.6.2}"),
              (std::vector<std::string>{"1.3.6.1", "1.3.6.2"}));
    EXPECT_EQ(parse_oid_list("{a:\u00A0 1.3.6.1\u3000}"), std::vector<std::string>{"1.3.6.1"});
    EXPECT_TRUE(parse_oid_list("{}").empty());
    EXPECT_TRUE(parse_oid_list("").empty());
}

TEST(EquipmentList, LocalAddressSharesTheFirstNumber) {
    // Both 192.168 addresses match any 192.x device, and the first in the list wins. Without a
    // match the device's own address comes back unchanged.
    const std::vector<std::string> locals = {"127.0.0.1", "192.168.0.5", "192.168.1.7"};
    EXPECT_EQ(pick_local_address("192.168.0.20", locals), "192.168.0.5");
    EXPECT_EQ(pick_local_address("192.168.1.20", locals), "192.168.0.5");  // first number only
    EXPECT_EQ(pick_local_address("10.1.1.1", locals), "10.1.1.1");
    EXPECT_EQ(pick_local_address("127.0.0.30", locals), "127.0.0.1");
    EXPECT_EQ(pick_local_address("printer", locals), "printer");
    EXPECT_EQ(pick_local_address("192.168.0.20", {}), "192.168.0.20");
    // The prefix includes the dot: 19.x does not match 192.x.
    EXPECT_EQ(pick_local_address("19.0.0.1", locals), "19.0.0.1");
}

// The invalid byte 0xff becomes ef bf bd, the UTF-8 form of U+FFFD. Those literals are broken
// before "b" because a hex escape would otherwise take it as another digit.
TEST(DataText, WalkAndUriTextsAreCompactOrderedAndKeepUtf8) {
    EXPECT_EQ(walk_data_text("10.0.0.1", {}), R"({"eqIp":"10.0.0.1","eqOids":[]})");
    EXPECT_EQ(
        walk_data_text("10.0.0.1",
                       {{".1.3.6.1.2.1.1.1.0", "Printer \"A\"\\x\n"}, {".1.3.6.1.2.1.1.5.0", ""}}),
        R"({"eqIp":"10.0.0.1","eqOids":[{"oid":".1.3.6.1.2.1.1.1.0","val":"Printer \"A\"\\x\n"},)"
        R"({"oid":".1.3.6.1.2.1.1.5.0","val":""}]})");
    EXPECT_EQ(uri_data_text("counter", "총 매수 1234\t<b>\x01</b>"),
              "{\"key\":\"counter\",\"val\":\"총 매수 1234\\t<b>\\u0001</b>\"}");
    // A stray invalid byte does not lose the reading.
    EXPECT_EQ(uri_data_text("k", std::string("a\xff"
                                             "b")),
              "{\"key\":\"k\",\"val\":\"a\xef\xbf\xbd"
              "b\"}");
}

TEST(Scanner, SkipRulesKeepOnlyRoutableIpv4InListingOrder) {
    auto v4 = [](const char* a) {
        return network::InterfaceAddress{"en0", ip::make_address(a), false};
    };
    const std::vector<network::InterfaceAddress> listing = {
        {"lo", ip::make_address("127.0.0.1"), true},
        v4("192.168.0.5"),
        {"lo", ip::make_address("::1"), true},
        v4("fe80::1"),
        v4("169.254.10.20"),
        v4("127.5.5.5"),
        v4("10.20.30.40"),
        v4("169.253.0.1"),
        v4("192.168.0.6"),
    };
    EXPECT_EQ(scan_interfaces(listing),
              (std::vector<ip::address_v4>{
                  ip::make_address_v4("192.168.0.5"), ip::make_address_v4("10.20.30.40"),
                  ip::make_address_v4("169.253.0.1"), ip::make_address_v4("192.168.0.6")}));
}

TEST(Scanner, ProbesTheWholeSlash24ExceptTheOwnAddress) {
    // Hosts .1 to .254 are 254 addresses, less the own one. Index 3 is .4 and index 4 is .6,
    // because .5 is left out.
    const auto list = probe_addresses(ip::make_address_v4("192.168.0.5"));
    ASSERT_EQ(list.size(), 253u);
    EXPECT_EQ(list.front(), ip::make_address_v4("192.168.0.1"));
    EXPECT_EQ(list[3], ip::make_address_v4("192.168.0.4"));
    EXPECT_EQ(list[4], ip::make_address_v4("192.168.0.6"));
    EXPECT_EQ(list.back(), ip::make_address_v4("192.168.0.254"));
    // A /16 interface is still only scanned as its /24.
    const auto wide = probe_addresses(ip::make_address_v4("10.20.30.40"));
    ASSERT_EQ(wide.size(), 253u);
    EXPECT_EQ(wide.front(), ip::make_address_v4("10.20.30.1"));
    EXPECT_EQ(wide.back(), ip::make_address_v4("10.20.30.254"));
    EXPECT_EQ(std::count(wide.begin(), wide.end(), ip::make_address_v4("10.20.30.40")), 0);
    // The own address at either end of the range.
    EXPECT_EQ(probe_addresses(ip::make_address_v4("10.0.0.1")).front(),
              ip::make_address_v4("10.0.0.2"));
    EXPECT_EQ(probe_addresses(ip::make_address_v4("10.0.0.254")).back(),
              ip::make_address_v4("10.0.0.253"));
    // .0 lies outside .1 to .254, so nothing is taken out and all 254 remain.
    EXPECT_EQ(probe_addresses(ip::make_address_v4("10.0.0.0")).size(), 254u);
}
