/*
 * Checks the SNMP message codec from both sides. Helpers assemble BER by hand, nesting each
 * element in its parent, so the decoder meets input the encoder would not produce and is not
 * judged by the encoder's own idea of the format. Other tests encode a Message, and compare the
 * bytes with a net-snmp request or decode them again and compare the whole struct. The decoding
 * tests draw one line: a strange value inside a sound binding is kept, while broken framing around
 * it fails the whole datagram.
 */
#include "snmp/ber.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace vantora::snmp;

namespace {

// Takes ints so that octets above 0x7F can be listed as plain literals; a braced list of char
// would reject them as narrowing where char is signed.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// A TLV with a short- or long-form length, as a device would send it.
std::string tlv(int tag, const std::string& contents) {
    std::string out(1, static_cast<char>(tag));
    // The short form holds lengths up to 127 in one octet, because the high bit marks the long
    // form. Here the long form has two length octets, announced by 0x82: 300 octets of contents
    // get 82 01 2C.
    if (contents.size() < 0x80) {
        out.push_back(static_cast<char>(contents.size()));
    } else {
        out += bytes({0x82, int(contents.size() >> 8), int(contents.size() & 0xFF)});
    }
    return out + contents;
}

// The first octet packs two arcs as 40 * 1 + 3 = 43, which is 0x2B; the other arcs are below 128
// and take one octet each.
const std::string k_name = tlv(0x06, bytes({0x2B, 6, 1, 2, 1, 1, 1, 0}));  // .1.3.6.1.2.1.1.1.0

// A v2c Response, request id 7, community "public", around the given binding list contents.
std::string response_with_bindings(const std::string& bindings, int pdu = 0xA2) {
    // Request id, error status and error index must come in this order, ahead of the binding list.
    const std::string header =
        tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) + tlv(0x02, bytes({0}));
    // Version 1 on the wire means SNMPv2c, since SNMPv1 is sent as 0. Lengths are computed from
    // the inside out, so whatever odd contents a test passes in, the elements around them still
    // have matching lengths.
    return tlv(
        0x30, tlv(0x02, bytes({1})) + tlv(0x04, "public") + tlv(pdu, header + tlv(0x30, bindings)));
}

// The value's octets go in as given, so a test can vary the value alone and know that the name and
// the framing are sound.
std::string response_with_value(const std::string& value) {
    return response_with_bindings(tlv(0x30, k_name + value));
}

}  // namespace

// A round trip alone would pass if encoder and decoder shared a mistake, so the bytes of another
// implementation are the yardstick in both directions.
TEST(Ber, EncodesRequestsByteForByteLikeNetSnmp) {
    // snmpget -v2c -c public (net-snmp 5.9.3), request id 0x4FB05B0E, .1.3.6.1.4.1.99999.2.2
    const std::string net_snmp = bytes(
        {0x30, 0x2B, 0x02, 0x01, 0x01, 0x04, 0x06, 0x70, 0x75, 0x62, 0x6C, 0x69, 0x63, 0xA0, 0x1E,
         0x02, 0x04, 0x4F, 0xB0, 0x5B, 0x0E, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x10, 0x30,
         0x0E, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x02, 0x02, 0x05, 0x00});
    Message m;
    m.version = k_version_2c;
    m.community = "public";
    m.pdu_type = pdu::k_get_request;
    m.request_id = 0x4FB05B0E;
    // 99999 is 6 * 16384 + 13 * 128 + 31, so it becomes the three octets 86 8D 1F, with the high
    // bit set on all but the last.
    m.bindings = {{{1, 3, 6, 1, 4, 1, 99999, 2, 2}, Null{}}};
    EXPECT_EQ(encode_message(m).value(), net_snmp);
    EXPECT_EQ(decode_message(net_snmp).value(), m);
}

TEST(Ber, RoundTripsEveryValueType) {
    constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
    Message m;
    m.version = k_version_1;
    // The explicit length keeps the part after the zero octet; without it the string would end at
    // "pu".
    m.community = std::string("pu\0blic", 7);
    m.pdu_type = pdu::k_response;
    m.request_id = -1;
    m.error_status = 2;
    m.error_index = 1;
    // The numbers sit where the encoded length changes. 127 fits one octet, but 128 needs 00 80,
    // because a lone 80 would read as -128. In the object identifier under arc 2 the first two
    // arcs are sent as 2 * 40 + (u64max - 80), which is exactly u64max, the largest sub-identifier
    // that 64 bits hold. The raw values cover a tag of one octet and one of two.
    const std::vector<Value> values = {
        Boolean{true},
        Boolean{false},
        Integer{0},
        Integer{-5},
        Integer{127},
        Integer{128},
        Integer{std::numeric_limits<std::int64_t>::min()},
        Integer{std::numeric_limits<std::int64_t>::max()},
        OctetString{},
        OctetString{std::string(300, '\xAB')},  // long-form length
        Null{},
        ObjectIdentifier{{1, 3, 6, 1, 4, 1, 2435}},
        ObjectIdentifier{{2, u64max - 80, u64max}},
        IpAddress{{10, 0, 255, 1}},
        Counter32{4294967295U},
        Counter32{0},
        Gauge32{128},
        TimeTicks{4242},
        Opaque{bytes({159, 120, 4})},
        Counter64{u64max},
        EndOfMibView{},
        NoSuchObject{},
        NoSuchInstance{},
        RawValue{bytes({0x47}), bytes({1, 2})},
        RawValue{bytes({0x9F, 0x78}), bytes({4})},
    };
    // The index becomes the last arc, so each binding has its own name and a value that slipped to
    // another place would show.
    for (std::size_t i = 0; i < values.size(); ++i) {
        m.bindings.push_back({{1, 3, 6, 1, 4, 1, 99999, i}, values[i]});
    }
    auto encoded = encode_message(m);
    ASSERT_TRUE(encoded) << encoded.error().what();
    auto decoded = decode_message(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().what();
    EXPECT_EQ(*decoded, m);
}

TEST(Ber, RefusesToEncodeOidsBerCannotCarry) {
    // The first two arcs share one number, so an OID needs at least two. The first may be 2 at
    // most, and under 0 or 1 the second must stay below 40: 1.40 would be sent as 80, which reads
    // back as 2.0.
    for (const Oid& oid : std::vector<Oid>{{}, {1}, {3, 1}, {1, 40}, {0, 40, 1}}) {
        Message m;
        m.bindings = {{oid, Null{}}};
        EXPECT_FALSE(encode_message(m)) << oid.size();
    }
}

// Values that do not fit their type, or types the codec does not know, stay raw instead of
// failing the message; unsigned types without their leading zero are read as unsigned.
TEST(Ber, KeepsUnknownAndOddValuesRaw) {
    struct Case {
        const char* name;
        std::string value_tlv;
        Value expected;
    };
    // The limits are tested from both sides. Five octets 01 00 00 00 00 are 2^32, one more than a
    // Counter32 holds, while a leading zero before four octets is only padding. In the long
    // sub-identifier, 82 contributes 2 and nine more octets shift it by 63 bits, giving 2^64, one
    // too many. The exceptions such as endOfMibView go by the tag alone, so contents do not turn
    // them into raw values as they do for Null.
    const std::vector<Case> cases = {
        {"counter32 without leading zero", tlv(0x41, bytes({0xFF, 0xFF, 0xFF, 0xFF})),
         Counter32{4294967295U}},
        {"counter32 with leading zero", tlv(0x41, bytes({0, 0xFF, 0xFF, 0xFF, 0xFF})),
         Counter32{4294967295U}},
        {"counter32 one byte high bit", tlv(0x41, bytes({0x80})), Counter32{128}},
        {"counter32 over 32 bits", tlv(0x41, bytes({1, 0, 0, 0, 0})),
         RawValue{bytes({0x41}), bytes({1, 0, 0, 0, 0})}},
        {"counter64 nine bytes",
         tlv(0x46, bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
         Counter64{std::numeric_limits<std::uint64_t>::max()}},
        {"timeticks empty", tlv(0x43, ""), RawValue{bytes({0x43}), ""}},
        {"integer empty", tlv(0x02, ""), RawValue{bytes({0x02}), ""}},
        {"integer nine bytes", tlv(0x02, std::string(9, '\1')),
         RawValue{bytes({0x02}), std::string(9, '\1')}},
        {"integer negative", tlv(0x02, bytes({0xFB})), Integer{-5}},
        {"boolean nonzero", tlv(0x01, bytes({5})), Boolean{true}},
        {"boolean two bytes", tlv(0x01, bytes({0, 0})), RawValue{bytes({0x01}), bytes({0, 0})}},
        {"null with contents", tlv(0x05, bytes({0})), RawValue{bytes({0x05}), bytes({0})}},
        {"ip address of 3 octets", tlv(0x40, bytes({1, 2, 3})),
         RawValue{bytes({0x40}), bytes({1, 2, 3})}},
        {"oid value cut off", tlv(0x06, bytes({0x2B, 0x86})),
         RawValue{bytes({0x06}), bytes({0x2B, 0x86})}},
        {"oid value empty", tlv(0x06, ""), RawValue{bytes({0x06}), ""}},
        {"oid sub-identifier over 64 bits",
         tlv(0x06, bytes({0x2B, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})),
         RawValue{bytes({0x06}),
                  bytes({0x2B, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})}},
        {"unsigned32 (0x47)", tlv(0x47, bytes({9})), RawValue{bytes({0x47}), bytes({9})}},
        {"nsap address (0x45)", tlv(0x45, bytes({1, 2})), RawValue{bytes({0x45}), bytes({1, 2})}},
        {"constructed value", tlv(0x30, tlv(0x02, bytes({5}))),
         RawValue{bytes({0x30}), tlv(0x02, bytes({5}))}},
        {"high tag number", bytes({0x9F, 0x78, 0x01, 0x04}),
         RawValue{bytes({0x9F, 0x78}), bytes({4})}},
        {"end of mib view with contents", tlv(0x82, bytes({0})), EndOfMibView{}},
        {"no such instance", tlv(0x81, ""), NoSuchInstance{}},
    };
    // The name and the number of bindings are checked too, since an odd value must not shift what
    // is read around it.
    for (const auto& c : cases) {
        auto decoded = decode_message(response_with_value(c.value_tlv));
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().what();
        ASSERT_EQ(decoded->bindings.size(), 1U) << c.name;
        EXPECT_EQ(decoded->bindings[0].value, c.expected) << c.name;
        EXPECT_EQ(decoded->bindings[0].oid, (Oid{1, 3, 6, 1, 2, 1, 1, 1, 0})) << c.name;
    }
}

TEST(Ber, RejectsMalformedFraming) {
    const std::string good_header =
        tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) + tlv(0x02, bytes({0}));
    const std::string binding = tlv(0x30, k_name + tlv(0x05, ""));
    // Wraps a body with a correct outer length, so the rejection comes from the fault the case
    // names and not from a wrong total.
    auto message = [](const std::string& body) { return tlv(0x30, body); };
    const std::string version_community = tlv(0x02, bytes({1})) + tlv(0x04, "public");
    struct Case {
        const char* name;
        std::string datagram;
    };
    // Five length octets 0 0 0 0 3 are followed by exactly three octets, so only the count of
    // length octets can be the reason to refuse. A name ending in 86, which promises another
    // octet, fails the message here, although the same contents as a value are kept raw. In the
    // last case 04 05 claims five octets where its binding ends; a decoder that checked only
    // against the datagram would read into the next binding.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"tag only", bytes({0x30})},
        {"indefinite length", bytes({0x30, 0x80, 0x00, 0x00})},
        {"reserved length octet", bytes({0x30, 0xFF})},
        {"five length octets", bytes({0x30, 0x85, 0, 0, 0, 0, 3, 2, 1, 0})},
        {"length past the end", bytes({0x30, 0x82, 0xFF, 0xFF, 0x02, 0x01, 0x00})},
        {"length octets cut off", bytes({0x30, 0x82, 0x01})},
        {"not a sequence", tlv(0x31, version_community)},
        {"missing pdu", message(version_community)},
        {"version not an integer", message(tlv(0x04, "1") + tlv(0x04, "public") +
                                           tlv(0xA2, good_header + tlv(0x30, binding)))},
        {"community not an octet string", message(tlv(0x02, bytes({1})) + tlv(0x06, bytes({0x2B})) +
                                                  tlv(0xA2, good_header + tlv(0x30, binding)))},
        {"v1 trap pdu", message(version_community + tlv(0xA4, good_header + tlv(0x30, binding)))},
        {"pdu tag not context",
         message(version_community + tlv(0x30, good_header + tlv(0x30, binding)))},
        {"data after pdu",
         message(version_community + tlv(0xA2, good_header + tlv(0x30, binding)) + tlv(0x05, ""))},
        {"request id of nine octets",
         message(version_community +
                 tlv(0xA2, tlv(0x02, std::string(9, '\1')) + tlv(0x02, bytes({0})) +
                               tlv(0x02, bytes({0})) + tlv(0x30, binding)))},
        {"error index missing",
         message(version_community +
                 tlv(0xA2, tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) + tlv(0x30, binding)))},
        {"data after binding list",
         message(version_community + tlv(0xA2, good_header + tlv(0x30, binding) + tlv(0x05, "")))},
        {"binding list not a sequence",
         message(version_community + tlv(0xA2, good_header + tlv(0x31, binding)))},
        {"binding not a sequence", response_with_bindings(tlv(0x31, k_name + tlv(0x05, "")))},
        {"binding without value", response_with_bindings(tlv(0x30, k_name))},
        {"binding with three elements",
         response_with_bindings(tlv(0x30, k_name + tlv(0x05, "") + tlv(0x05, "")))},
        {"binding name not an oid",
         response_with_bindings(tlv(0x30, tlv(0x04, "1.3") + tlv(0x05, "")))},
        {"binding name cut off",
         response_with_bindings(tlv(0x30, tlv(0x06, bytes({0x2B, 0x86})) + tlv(0x05, "")))},
        {"binding name empty", response_with_bindings(tlv(0x30, tlv(0x06, "") + tlv(0x05, "")))},
        // An inner length that fits the datagram but not its parent.
        {"value longer than its binding",
         response_with_bindings(tlv(0x30, k_name + bytes({0x04, 0x05})) +
                                tlv(0x30, k_name + tlv(0x05, "")))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_message(c.datagram)) << c.name;
    }
}

TEST(Ber, EveryCutOffDatagramFailsAndTrailingDataIsIgnored) {
    Message m;
    m.pdu_type = pdu::k_response;
    m.community = "public";
    // A value of 200 octets needs a long-form length, and so do the elements around it, so some of
    // the cuts below fall inside length octets.
    m.bindings = {{{1, 3, 6, 1, 2, 1, 1, 1, 0}, OctetString{std::string(200, 'x')}},
                  {{1, 3, 6, 1, 2, 1, 1, 3, 0}, TimeTicks{99}}};
    const std::string whole = encode_message(m).value();
    // The outer length promises more than any shorter prefix holds, so each cut from 0 to size - 1
    // must fail and none may pass as a shorter message.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(decode_message(whole.substr(0, n))) << n;
    }
    // The outer sequence says where the message ends, so octets after it do not belong to it and
    // must not change the result.
    EXPECT_EQ(decode_message(whole + bytes({0, 0, 0})).value(), m);
}
