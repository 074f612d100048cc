/*
 * Pins the exact text that SNMP values and object identifiers turn into, and the parsing of
 * identifier text back into numbers. The value tests go from the general rendering by type,
 * through the hex form it falls back to, to value_text, which also takes the object's identifier
 * into account. The tests share no state and can run in any order.
 */
#include "snmp/render.hpp"

#include <gtest/gtest.h>

#include "snmp/walker.hpp"

using namespace vantora::snmp;

TEST(Render, EveryValueTypeHasItsText) {
    struct Row {
        Value value;
        std::string text;
    };
    // Octet strings stay text while they hold printable characters, tabs or line ends. A single
    // other octet, such as 0x7F after "AB", turns the whole string into hex: 41-42-7F.
    const std::vector<Row> rows = {
        {Boolean{true}, "true"},
        {Boolean{false}, "false"},
        {Null{}, ""},
        {Integer{-5}, "-5"},
        {Integer{42}, "42"},
        {OctetString{"Brother MFC-L2700DW"}, "Brother MFC-L2700DW"},
        {OctetString{""}, ""},
        {OctetString{"AB\r\n"}, "AB\r\n"},
        {OctetString{"a\tb"}, "a\tb"},
        {OctetString{std::string(1, '\0')}, "00"},
        {OctetString{"AB\x7F"}, "41-42-7F"},
        {ObjectIdentifier{{1, 3, 6, 1, 4, 1, 2435}}, ".1.3.6.1.4.1.2435"},
        {IpAddress{{192, 168, 0, 255}}, "192.168.0.255"},
        {Counter32{4294967295U}, "COUNTER32: 4294967295"},
        {Gauge32{7}, "UNSIGNED32: 7"},
        {TimeTicks{4242}, "TIMETICKS: 4242"},
        {Counter64{18446744073709551615ULL}, "COUNTER64: 18446744073709551615"},
        {Opaque{"\x9F\x78\x04"}, "OPAQUE: [159, 120, 4]"},
        {Opaque{""}, "OPAQUE: []"},
        {EndOfMibView{}, "END OF MIB VIEW"},
        {NoSuchObject{}, "NO SUCH OBJECT"},
        {NoSuchInstance{}, "NO SUCH INSTANCE"},
        {RawValue{"\x47", "\x01\xFF"}, "01-FF"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(render_value(row.value), row.text) << row.text;
    }
    // The explicit length 6 is needed because the literal begins with a NUL, at which a plain C
    // string would end.
    EXPECT_EQ(render_value(OctetString{std::string("\x00\x1B\xA9\x3C\x4D\x5E", 6)}),
              "00-1B-A9-3C-4D-5E");
}

TEST(Render, HexOctets) {
    EXPECT_EQ(hex_octets(""), "");
    EXPECT_EQ(hex_octets(std::string(1, '\0')), "00");
    EXPECT_EQ(hex_octets(std::string("\x00\x1B\xA9\x3C\x4D\x5E", 6)), "00-1B-A9-3C-4D-5E");
}

TEST(Render, MacRuleAppliesToInterfaceOnePhysicalAddressOnly) {
    // Six printable letters would render as text by the general rule, so hex output here can come
    // from the identifier alone.
    const OctetString printable{"ABCDEF"};
    EXPECT_EQ(value_text(".1.3.6.1.2.1.2.2.1.6.1", printable), "41-42-43-44-45-46");
    EXPECT_EQ(value_text(".1.3.6.1.2.1.2.2.1.6.2", printable), "ABCDEF");
    // Index 10 begins with the same digit as index 1, so a mere prefix match on the identifier
    // would fail here.
    EXPECT_EQ(value_text(".1.3.6.1.2.1.2.2.1.6.10", printable), "ABCDEF");
    // The match is on the exact text: without the leading dot the value is rendered as usual.
    EXPECT_EQ(value_text("1.3.6.1.2.1.2.2.1.6.1", printable), "ABCDEF");
    EXPECT_EQ(value_text(".1.3.6.1.2.1.2.2.1.6.1", OctetString{""}), "");
    EXPECT_EQ(value_text(".1.3.6.1.2.1.2.2.1.6.1", Integer{3}), "3");
    EXPECT_EQ(value_text(".1.3.6.1.2.1.2.2.1.6.1", Opaque{"AB"}), "OPAQUE: [65, 66]");
}

TEST(Render, OidText) {
    EXPECT_EQ(oid_text({1, 3, 6, 1}), ".1.3.6.1");
    EXPECT_EQ(oid_text({2, 18446744073709551615ULL}), ".2.18446744073709551615");
    EXPECT_EQ(oid_text({}), ".");
}

TEST(ParseOid, LeadingDotsAndFailures) {
    using V = std::vector<std::uint64_t>;
    for (const char* text : {".1.3.6.1", "1.3.6.1", "...1.3.6.1"}) {
        EXPECT_EQ(parse_oid(text).value(), (V{1, 3, 6, 1})) << text;
    }
    EXPECT_EQ(parse_oid("18446744073709551615").value(), (V{18446744073709551615ULL}));
    for (const char* text : {"", ".", "..."}) {
        auto r = parse_oid(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), "SNMP 파싱 오류: 빈 OID");
    }
    // Covers empty arcs in the middle and at the end, signs, spaces, letters, and
    // 18446744073709551616, which is one more than 64 bits can hold.
    for (const char* text : {"1.3..6", "1.3.6.", "1.x.6", "1.3 .6", "1.-3", "1.+3", "1.3a",
                             "1.18446744073709551616"}) {
        auto r = parse_oid(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind(), SnmpError::Kind::Parse) << text;
        EXPECT_NE(r.error().text(), "빈 OID") << text;
    }
}
