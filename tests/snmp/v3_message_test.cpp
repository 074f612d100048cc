/*
 * Checks the SNMPv3 encoder and decoder against datagrams recorded from net-snmp, damaged copies
 * of them, the encoder's own output and a running snmpd. make_security turns passwords into keys
 * bound to one engine ID, and the resulting UsmSecurity goes to both encode_request and
 * decode_response. The encoder writes requests while the decoder reads answers, so as_response
 * rewrites a request into a Response between the two. The live test has to run discovery first,
 * because its keys and its request need the engine ID, boots and time that the agent's Report
 * carries.
 */
#include "snmp/v3_message.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "private_network.hpp"
#include "snmpd.hpp"
#include "support.hpp"

using namespace vantora;
using namespace vantora::snmp;

namespace {

std::string unhex(std::string_view hex) {
    return vantora::test::from_hex(hex);
}

// The final 0 is the instance of a scalar object. sample_request asks for these two in this order,
// and the round trip tests rely on that order when they index the bindings.
const Oid k_sys_descr{1, 3, 6, 1, 2, 1, 1, 1, 0};
const Oid k_sys_contact{1, 3, 6, 1, 2, 1, 1, 4, 0};

// Builds the security settings for one user at one engine. A password is hashed to a key and then
// localized with the engine ID, so the keys fit that engine alone, and another engine needs
// another call. Keys above the requested level stay empty: auth_no_priv sets auth_key only,
// no_auth_no_priv sets neither, and the passwords that are not needed are ignored.
UsmSecurity make_security(SecurityLevel level, std::string user, AuthProtocol auth,
                          std::string_view auth_password, PrivProtocol priv,
                          std::string_view priv_password, std::string_view engine) {
    UsmSecurity s;
    s.level = level;
    s.user = std::move(user);
    s.auth = auth;
    s.priv = priv;
    if (level != SecurityLevel::no_auth_no_priv) {
        s.auth_key =
            localize_key(auth, password_to_key(auth, auth_password).value(), engine).value();
    }
    if (level == SecurityLevel::auth_priv) {
        // The privacy password goes through the authentication protocol's hash too, since USM has
        // no separate hash for privacy. privacy_key then fits the result to the cipher, whose key
        // size can differ: SHA-1 yields 20 octets where AES-128 takes 16.
        const auto localized =
            localize_key(auth, password_to_key(auth, priv_password).value(), engine).value();
        s.priv_key = privacy_key(priv, auth, localized, engine).value();
    }
    return s;
}

// Recorded with `snmpget -v3 -l authPriv -u shaaes -a SHA -A maplesyrup -x AES -X privpass01
// -d 127.0.0.1:16161 1.3.6.1.2.1.1.4.0` against Debian 12's snmpd 5.9.3 configured with
// "engineID vantora-usm-test", "sysContact usm-peer-contact" and
// `createUser shaaes SHA "maplesyrup" AES "privpass01"`; `-d` prints every datagram.
const std::string k_engine = unhex("80001f880476616e746f72612d75736d2d74657374");
// snmpd's answer to the discovery probe (msgID 0x2115BCCC, request id 0x62220D73).
const std::string k_recorded_report = unhex(
    "3079020103301102042115bccc020300ffe304010002010304253023041580001f880476616e746f72612d75"
    "736d2d74657374020101020102040004000400303a041580001f880476616e746f72612d75736d2d7465737404"
    "00a81f020462220d730201000201003011300f060a2b060106030f01010400410102");
// The authPriv Response to the GET of sysContact.0 (msgID 0x2115BCCB).
const std::string k_recorded_response = unhex(
    "3081a2020103301102042115bccb020300ffe3040103020103043f303d041580001f880476616e746f72612d"
    "75736d2d746573740201010201020406736861616573040cff9d19c3982f33935486128e04082fb791444d7c"
    "489e0449d7d0f615154fd4dacebbdee7a076a3ca31b1be97a7e80d24e25aa585011b863df0c9b50de6f81c5a"
    "efa42d175aa6b4e8d6b964cba63c373c8c83a25e27bad552cb9edff43334876561");

// Repeats the account used for the recording, so that the default level can verify and decrypt
// k_recorded_response. The engine ID, the protocols and both passwords must match the recording;
// the tests below that change one password show which error each mismatch gives.
UsmSecurity recorded_user(SecurityLevel level = SecurityLevel::auth_priv) {
    return make_security(level, "shaaes", AuthProtocol::sha1, "maplesyrup", PrivProtocol::aes128,
                         "privpass01", k_engine);
}

// A discovery Report names no user and has neither digest nor encryption, so an empty UsmSecurity
// is enough to decode it. The expected values can be read off the hex: 02 03 00 ff e3 is the
// maximum size 65507, 02 01 01 and 02 01 02 are boots 1 and time 2, and the closing 41 01 02 is a
// Counter32 of 2.
TEST(V3Recorded, DiscoveryReportCarriesEngineBootsAndTime) {
    auto report = decode_response(k_recorded_report, UsmSecurity{});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->msg_id, 0x2115BCCC);
    EXPECT_EQ(report->max_size, 65507u);
    EXPECT_EQ(report->level, SecurityLevel::no_auth_no_priv);
    EXPECT_EQ(report->engine_id, k_engine);
    EXPECT_EQ(report->engine_boots, 1u);
    EXPECT_EQ(report->engine_time, 2u);
    EXPECT_EQ(report->user, "");
    EXPECT_EQ(report->context_engine_id, k_engine);
    EXPECT_EQ(report->pdu_type, pdu::k_report);
    EXPECT_EQ(report->request_id, 0x62220D73);
    EXPECT_EQ(report_kind(*report), ReportKind::unknown_engine_id);
    ASSERT_EQ(report->bindings.size(), 1u);
    EXPECT_EQ(report->bindings[0].value, Value(Counter32{2}));
}

// Takes an agent's real output through digest check, decryption and parsing. The context engine,
// the PDU type and the binding exist only inside the ciphertext, so they come out right only if
// the privacy key and the salt read from the message were right.
TEST(V3Recorded, AuthPrivResponseVerifiesAndDecrypts) {
    auto response = decode_response(k_recorded_response, recorded_user());
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->msg_id, 0x2115BCCB);
    EXPECT_EQ(response->level, SecurityLevel::auth_priv);
    EXPECT_EQ(response->engine_id, k_engine);
    EXPECT_EQ(response->engine_boots, 1u);
    EXPECT_EQ(response->engine_time, 2u);
    EXPECT_EQ(response->user, "shaaes");
    EXPECT_EQ(response->context_engine_id, k_engine);
    EXPECT_EQ(response->context_name, "");
    EXPECT_EQ(response->pdu_type, pdu::k_response);
    EXPECT_EQ(report_kind(*response), ReportKind::none);
    EXPECT_EQ(response->error_status, 0);
    ASSERT_EQ(response->bindings.size(), 1u);
    EXPECT_EQ(response->bindings[0].oid, k_sys_contact);
    EXPECT_EQ(response->bindings[0].value, Value(OctetString{"usm-peer-contact"}));
}

// Only the authentication password differs; the privacy key is still the correct one. The decoder
// must therefore stop at the digest and not hand over data that it would be able to decrypt.
TEST(V3Recorded, AnotherUsersKeysAreAWrongDigest) {
    auto other = make_security(SecurityLevel::auth_priv, "shaaes", AuthProtocol::sha1,
                               "maplesyrup-not", PrivProtocol::aes128, "privpass01", k_engine);
    auto response = decode_response(k_recorded_response, other);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), V3Error::Kind::wrong_digest);
}

// The digest still matches here, as it depends on the authentication key. AES in CFB mode has no
// integrity check of its own and simply yields noise under a wrong key, so the failure shows only
// when the plaintext does not parse as a scoped PDU.
TEST(V3Recorded, AWrongPrivacyKeyIsADecryptionFailure) {
    auto other = make_security(SecurityLevel::auth_priv, "shaaes", AuthProtocol::sha1, "maplesyrup",
                               PrivProtocol::aes128, "privpass02", k_engine);
    auto response = decode_response(k_recorded_response, other);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), V3Error::Kind::decryption_failed);
}

// The decoder takes what the encoder writes when the roles are swapped: the request's PDU tag
// becomes a Response's (inside the ciphertext at authPriv, which is decrypted and encrypted
// again with the same salt) and the digest is computed again over the result.
std::string as_response(std::string message, const UsmSecurity& security, std::uint64_t salt) {
    // Stays npos at no_auth_no_priv, which tells the last step that there is no digest to renew.
    std::size_t digest_at = std::string::npos;
    if (security.level != SecurityLevel::no_auth_no_priv) {
        const std::size_t mac = mac_length(security.auth);
        // Finds the digest field by its header, tag 04 and the digest length, which is 04 0c for
        // SHA-1's 12 octets, and adds 2 to step over it. The first match counts, so the fields in
        // front must not contain that pair; the engine ID, boots, time and user names used here do
        // not.
        digest_at = message.find(std::string(1, '\x04') + static_cast<char>(mac)) + 2;
    }
    if (security.level == SecurityLevel::auth_priv) {
        // Boots 1 and time 2, here and in the context below, are the values that sample_request
        // sets. They take part in the cipher's salt or initialization vector, so a request with
        // other values would decrypt to noise here.
        const std::string parameters = privacy_parameters(security.priv, 1, salt);
        // Matches the privacy field as header 04 08 plus its eight octets, then steps 10 ahead
        // onto the tag of the encryptedPDU. That is the message's last field, which is why the
        // rest of the message after its header is taken as ciphertext.
        const auto at = message.find(std::string("\x04\x08", 2) + parameters) + 10;
        // The encryptedPDU's header: a tag and a one- or two-octet length.
        const std::size_t head = static_cast<std::uint8_t>(message[at + 1]) == 0x81 ? 3 : 2;
        const std::string ciphertext = message.substr(at + head);
        const PrivacyContext context{1, 2, parameters};
        auto plain =
            decrypt_scoped_pdu(security.priv, security.priv_key, context, ciphertext).value();
        // The first A0 in the plaintext is the PDU's tag, because only the sequence header, the
        // engine ID and the context name come before it and none of them contains that octet.
        const auto pos = plain.find(static_cast<char>(pdu::k_get_request));
        plain[pos] = static_cast<char>(pdu::k_response);
        const auto again =
            encrypt_scoped_pdu(security.priv, security.priv_key, context, plain).value();
        // Overwrites the old ciphertext without touching a length field, so the new one has to be
        // equally long. Swapping a single tag octet keeps the plaintext's size for that reason.
        message.replace(at + head, again.size(), again);
    } else {
        // Searches from the end because the digest, which lies before the PDU, may contain an A0
        // by chance. After the tag, the values of sample_request hold no other A0.
        const auto pos = message.rfind(static_cast<char>(pdu::k_get_request));
        message[pos] = static_cast<char>(pdu::k_response);
    }
    if (digest_at != std::string::npos) {
        const std::size_t mac = mac_length(security.auth);
        // The digest is defined over the whole message with its own field set to zero, so the
        // field is cleared before the computation and filled after it. This has to come last,
        // since the changes above alter octets that the digest covers.
        std::fill_n(message.begin() + static_cast<std::ptrdiff_t>(digest_at), mac, '\0');
        const auto digest = auth_digest(security.auth, security.auth_key, message).value();
        std::copy(digest.begin(), digest.end(),
                  message.begin() + static_cast<std::ptrdiff_t>(digest_at));
    }
    return message;
}

// The request shared by the round trip tests. Boots and time must stay 1 and 2, which as_response
// takes for granted. The salt has eight distinct octets, so its place in the message can be found
// by searching for them.
V3Request sample_request() {
    V3Request request;
    request.msg_id = 77;
    request.max_size = 1500;
    request.engine_id = k_engine;
    request.engine_boots = 1;
    request.engine_time = 2;
    request.context_name = "printers";
    request.request_id = 4242;
    request.oids = {k_sys_descr, k_sys_contact};
    request.salt = 0x0102030405060708ULL;
    return request;
}

// Expects the fields of sample_request back at each level. The user name is checked at
// no_auth_no_priv too, because a message carries it even when no key is in use.
TEST(V3RoundTrip, EachLevelDecodesWhatItEncodes) {
    for (auto level :
         {SecurityLevel::no_auth_no_priv, SecurityLevel::auth_no_priv, SecurityLevel::auth_priv}) {
        SCOPED_TRACE(static_cast<int>(level));
        const auto security = recorded_user(level);
        auto request = sample_request();
        auto encoded = encode_request(request, security);
        ASSERT_TRUE(encoded) << encoded.error().message();
        auto decoded =
            decode_response(as_response(*encoded, security, request.salt), security, 1500);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->msg_id, 77);
        EXPECT_EQ(decoded->max_size, 1500u);
        EXPECT_EQ(decoded->level, level);
        EXPECT_EQ(decoded->engine_id, k_engine);
        EXPECT_EQ(decoded->engine_boots, 1u);
        EXPECT_EQ(decoded->engine_time, 2u);
        EXPECT_EQ(decoded->user, "shaaes");
        EXPECT_EQ(decoded->context_engine_id, k_engine);
        EXPECT_EQ(decoded->context_name, "printers");
        EXPECT_EQ(decoded->request_id, 4242);
        // A request puts Null where a value would be, and as_response leaves the bindings alone,
        // so Null is what the decoder returns.
        ASSERT_EQ(decoded->bindings.size(), 2u);
        EXPECT_EQ(decoded->bindings[0].oid, k_sys_descr);
        EXPECT_EQ(decoded->bindings[1].value, Value(Null{}));
    }
}

// Varies the digest field as well as the cipher: it is 12 octets for MD5, 24 for SHA-256 and 48
// for SHA-512. With DES, the 77 octets of this scoped PDU grow to 80, the next multiple of its
// 8-octet block.
TEST(V3RoundTrip, AuthPrivUnderEachCipherFamily) {
    // DES pads the scoped PDU, so the decoder must stop at the scoped PDU's own end.
    for (auto [auth, priv] : {std::pair{AuthProtocol::md5, PrivProtocol::des},
                              std::pair{AuthProtocol::sha256, PrivProtocol::aes256c},
                              std::pair{AuthProtocol::sha512, PrivProtocol::aes192}}) {
        SCOPED_TRACE(std::string(priv_protocol_name(priv)));
        const auto security = make_security(SecurityLevel::auth_priv, "someone", auth,
                                            "auth-password", priv, "priv-password", k_engine);
        const auto request = sample_request();
        auto encoded = encode_request(request, security);
        ASSERT_TRUE(encoded) << encoded.error().message();
        auto decoded =
            decode_response(as_response(*encoded, security, request.salt), security, 1500);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->request_id, 4242);
        EXPECT_EQ(decoded->context_name, "printers");
        EXPECT_EQ(decoded->bindings.size(), 2u);
    }
}

TEST(V3RoundTrip, AuthPrivPlaintextIsTheScopedPdu) {
    const auto security = recorded_user();
    auto request = sample_request();
    request.pdu_type = pdu::k_get_next_request;
    auto encoded = encode_request(request, security);
    ASSERT_TRUE(encoded);
    // The privacy parameters are the salt, and the ciphertext decrypts to a scoped PDU whose
    // context engine is the engine and whose PDU is a GetNext.
    const std::string salt = unhex("0102030405060708");
    const auto at = encoded->find(std::string("\x04\x08", 2) + salt);
    ASSERT_NE(at, std::string::npos);
    const auto ciphertext_at = at + 10;
    ASSERT_EQ(static_cast<std::uint8_t>((*encoded)[ciphertext_at]), 0x04);
    // This request's scoped PDU takes 77 octets, so the length is the single octet 4d and head
    // stays 2. From 128 octets on, BER writes 81 followed by the length, and the branch below then
    // moves the start of the ciphertext to 3.
    std::size_t length = static_cast<std::uint8_t>((*encoded)[ciphertext_at + 1]);
    std::size_t head = 2;
    if (length == 0x81) {
        length = static_cast<std::uint8_t>((*encoded)[ciphertext_at + 2]);
        head = 3;
    }
    const auto plain =
        decrypt_scoped_pdu(PrivProtocol::aes128, security.priv_key, PrivacyContext{1, 2, salt},
                           encoded->substr(ciphertext_at + head, length))
            .value();
    // A wrong key or salt would leave noise here. The SEQUENCE tag 30 in first place, the engine
    // ID, the context name and the GetNext tag A1 together show that the intended plaintext came
    // out.
    EXPECT_EQ(plain.substr(0, 1), "\x30");
    EXPECT_NE(plain.find(k_engine), std::string::npos);
    EXPECT_NE(plain.find("printers"), std::string::npos);
    EXPECT_NE(plain.find('\xA1'), std::string::npos);
}

// The probe is sent before anything is known about the agent: empty engine ID and user, boots and
// time 0, no bindings. Its flags octet is 04, reportable without authentication or privacy, and
// that bit lets the agent answer with a Report.
TEST(V3RoundTrip, DiscoveryProbeIsNoAuthReportable) {
    auto probe = encode_request(discovery_request(0x2115BCCC, 0x62220D73), UsmSecurity{});
    ASSERT_TRUE(probe);
    // Byte for byte what snmpget sends as its probe (recorded with the messages above), but
    // for the msgMaxSize field, which net-snmp sets to 65507 as well.
    EXPECT_EQ(*probe,
              unhex("303e020103301102042115bccc020300ffe30401040201030410300e04000201000201000400"
                    "04000400301404000400a00e020462220d730201000201003000"));
}

TEST(V3RoundTrip, MissingKeysAndBadFieldsAreErrors) {
    auto security = recorded_user();
    // The level still asks for privacy, so the missing key must be an error and must not lead to a
    // message with less protection.
    security.priv_key.clear();
    EXPECT_EQ(encode_request(sample_request(), security).error().kind(),
              V3Error::Kind::encoding_failed);
    auto request = sample_request();
    // SNMPv3 sets 484 octets as the lowest msgMaxSize, so 100 is out of range.
    request.max_size = 100;
    EXPECT_EQ(encode_request(request, recorded_user()).error().kind(),
              V3Error::Kind::encoding_failed);
    request = sample_request();
    // BER packs the first two arcs of an OID into one number, as 1.3 becomes 2b, so an OID of a
    // single arc cannot be encoded.
    request.oids = {Oid{7}};
    EXPECT_EQ(encode_request(request, recorded_user()).error().kind(),
              V3Error::Kind::encoding_failed);
}

TEST(V3Report, KindsByOid) {
    V3Response r;
    r.pdu_type = pdu::k_report;
    // The arcs 15.1.1 hold the USM counters and 11.2.1 those of message processing. The loop gives
    // each binding the same counter value, so only the OID can select the kind. The last row lies
    // past the sixth USM counter and shows that an unknown OID becomes other.
    const std::vector<std::pair<Oid, ReportKind>> table{
        {{1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0}, ReportKind::unsupported_security_level},
        {{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0}, ReportKind::not_in_time_window},
        {{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0}, ReportKind::unknown_user_name},
        {{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, ReportKind::unknown_engine_id},
        {{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0}, ReportKind::wrong_digest},
        {{1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0}, ReportKind::decryption_error},
        {{1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0}, ReportKind::other},  // snmpUnknownSecurityModels
        {{1, 3, 6, 1, 6, 3, 11, 2, 1, 2, 0}, ReportKind::other},  // snmpInvalidMsgs
        {{1, 3, 6, 1, 6, 3, 11, 2, 1, 3, 0}, ReportKind::other},  // snmpUnknownPDUHandlers
        {{1, 3, 6, 1, 6, 3, 15, 1, 1, 7, 0}, ReportKind::other},
    };
    for (const auto& [oid, kind] : table) {
        r.bindings = {VarBind{oid, Counter32{1}}};
        EXPECT_EQ(report_kind(r), kind) << report_kind_name(kind);
    }
    // A Report without bindings names no cause and counts as other. With the bindings just as
    // empty, a Response gives none, so the PDU type decides before the bindings do.
    r.bindings.clear();
    EXPECT_EQ(report_kind(r), ReportKind::other);
    r.pdu_type = pdu::k_response;
    EXPECT_EQ(report_kind(r), ReportKind::none);
}

// ---------------------------------------------------------------------------------------------
// Hostile input

std::string replaced(std::string s, std::size_t at, std::string_view with) {
    // Replaces exactly as many octets as `with` holds, so the datagram keeps its size and the
    // offsets listed below stay valid.
    s.replace(at, with.size(), with);
    return s;
}

TEST(V3Hostile, EveryBrokenMessageIsAnErrorValue) {
    const auto& good = k_recorded_response;
    // Offsets in the recorded Response: 2 the message's length, 5 msgVersion's value,
    // 21 msgFlags', 24 msgSecurityModel's, 26 msgSecurityParameters' length, 28 that of the
    // UsmSecurityParameters inside.
    const std::size_t auth_at = good.find(unhex("040cff9d19c3"));
    ASSERT_NE(auth_at, std::string::npos);
    std::string wrong_digest = good;
    // Steps over tag and length and flips the lowest bit of the sixth digest octet, 2f to 2e. The
    // framing is untouched, so only the digest comparison can object.
    wrong_digest[auth_at + 2 + 5] ^= 0x01;
    // A digest field of 11 octets, the lengths around it fixed so the framing is intact.
    std::string short_digest = good;
    // The digest begins at offset 68, after the length octets at 2, 26 and 28, so erasing one
    // octet does not move those. If they kept their old values, the decoder would fail on the
    // framing before it looked at the digest's length.
    short_digest.erase(auth_at + 2, 1);
    short_digest[auth_at + 1] = 0x0b;
    short_digest[2] = static_cast<char>(0xa1);  // message length
    short_digest[26] = 0x3e;                    // msgSecurityParameters
    short_digest[28] = 0x3c;                    // UsmSecurityParameters
    // A Response at noAuthNoPriv from the same engine and user, as an attacker could send.
    const std::string plain_response = as_response(
        encode_request(sample_request(), recorded_user(SecurityLevel::no_auth_no_priv)).value(),
        recorded_user(SecurityLevel::no_auth_no_priv), 0);
    // msgMaxSize as five octets, past 2^31 - 1; the lengths around it grow by two.
    std::string huge =
        unhex("3081a4020103301302042115bccb02057fffffffff040103020103") + good.substr(25);
    huge[2] = static_cast<char>(0xa4);

    struct Case {
        const char* name;
        std::string datagram;
        V3Error::Kind kind;
    };
    // Several of these changes spoil the digest as well, yet the expected kind is that of the
    // framing, version, flags or security model, so the decoder has to check those before the
    // digest. An example is the length ff, which claims 255 octets where 162 follow.
    const std::vector<Case> cases{
        {"empty", "", V3Error::Kind::malformed},
        {"truncated", good.substr(0, good.size() - 10), V3Error::Kind::malformed},
        {"truncated header", good.substr(0, 20), V3Error::Kind::malformed},
        {"wrong version", replaced(good, 5, "\x01"), V3Error::Kind::wrong_version},
        {"wrong security model", replaced(good, 24, "\x02"), V3Error::Kind::wrong_security_model},
        {"length past the end", replaced(good, 2, "\xff"), V3Error::Kind::malformed},
        {"length of four octets", replaced(good, 1, "\x84"), V3Error::Kind::malformed},
        {"security parameters past the end", replaced(good, 26, "\x7f"), V3Error::Kind::malformed},
        {"wrong digest", wrong_digest, V3Error::Kind::wrong_digest},
        {"truncated digest field", short_digest, V3Error::Kind::wrong_digest},
        {"unauthenticated response", plain_response, V3Error::Kind::unauthenticated},
        {"privacy without authentication", replaced(good, 21, "\x02"), V3Error::Kind::bad_flags},
        {"huge msgMaxSize", huge, V3Error::Kind::malformed},
        {"too large", good + std::string(70000, '\0'), V3Error::Kind::too_large},
    };
    for (const auto& c : cases) {
        // recorded_user asks for authPriv, which is why a Response at no_auth_no_priv is refused
        // as unauthenticated even though it is well-formed.
        auto decoded = decode_response(c.datagram, recorded_user());
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().kind(), c.kind) << c.name << ": " << decoded.error().message();
    }
    // The unauthenticated Response is fine where nothing better was asked for.
    auto plain = decode_response(plain_response, UsmSecurity{});
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->request_id, 4242);
    // Every truncation and every single flipped octet of the good message: an error or a value,
    // never a crash.
    for (std::size_t n = 0; n < good.size(); ++n) {
        (void)decode_response(good.substr(0, n), recorded_user());
        // The masks flip the lowest bit, the highest bit, which in a BER length selects the long
        // form, and the entire octet. Over the 165 octets of the message that makes 495 altered
        // datagrams, each decoded with and without keys.
        for (unsigned char x : {0x01, 0x80, 0xff}) {
            std::string flipped = good;
            flipped[n] = static_cast<char>(flipped[n] ^ x);
            (void)decode_response(flipped, recorded_user());
            (void)decode_response(flipped, UsmSecurity{});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Live against Debian 12's snmpd

class V3Live : public ::testing::Test {
  protected:
    // Being static, this runs once before the first test of the fixture, and so before an agent is
    // started.
    static void SetUpTestSuite() { test::enter_private_network(); }
};

// A blocking UDP exchange with a receive timeout: one datagram out, one in.
std::string exchange(unsigned short port, const std::string& datagram) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void, and
    // this one returns the datagram.
    EXPECT_GE(fd, 0);
    // Three seconds and no microseconds. Without a timeout, an agent that stays silent would block
    // recv and hang the test.
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    // Larger than the biggest possible UDP payload, so recv cannot cut an answer short.
    std::string buffer(65536, '\0');
    const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
    ::close(fd);
    // A timeout or an error makes recv return -1, which becomes an empty string. The decoder
    // reports that as malformed, so the caller's assertion fails with a message.
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

TEST_F(V3Live, DiscoveryThenAuthPrivGetEqualsSnmpget) {
    test::Snmpd agent({.config = "engineID vantora-v3-live\n"
                                 "sysDescr Vantora v3 live agent\n"
                                 "rouser -s usm liveuser authPriv\n"
                                 "createUser liveuser SHA \"live-auth-pass\" AES "
                                 "\"live-priv-pass\"\n"});
    auto probe = encode_request(discovery_request(1001, 2001), UsmSecurity{});
    ASSERT_TRUE(probe);
    auto report = decode_response(exchange(agent.port(), *probe), UsmSecurity{});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->msg_id, 1001);
    EXPECT_EQ(report->request_id, 2001);
    EXPECT_EQ(report_kind(*report), ReportKind::unknown_engine_id);
    // The first five octets are the enterprise number and a format octet, as in 80001f8804 at the
    // start of k_engine; the configured text follows them.
    EXPECT_EQ(report->engine_id.substr(5), "vantora-v3-live");
    EXPECT_GE(report->engine_boots, 1u);

    const auto security =
        make_security(SecurityLevel::auth_priv, "liveuser", AuthProtocol::sha1, "live-auth-pass",
                      PrivProtocol::aes128, "live-priv-pass", report->engine_id);
    V3Request get;
    get.msg_id = 1002;
    get.engine_id = report->engine_id;
    // An agent rejects authenticated requests whose boots differ or whose time is more than 150
    // seconds off, so both are copied from the Report and used soon after.
    get.engine_boots = report->engine_boots;
    get.engine_time = report->engine_time;
    get.request_id = 2002;
    get.oids = {k_sys_descr};
    get.salt = 0x1122334455667788ULL;
    auto request = encode_request(get, security);
    ASSERT_TRUE(request) << request.error().message();
    auto response = decode_response(exchange(agent.port(), *request), security);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->msg_id, 1002);
    EXPECT_EQ(response->request_id, 2002);
    EXPECT_EQ(response->pdu_type, pdu::k_response);
    EXPECT_EQ(response->level, SecurityLevel::auth_priv);
    EXPECT_EQ(response->error_status, 0);
    ASSERT_EQ(response->bindings.size(), 1u);
    EXPECT_EQ(response->bindings[0].oid, k_sys_descr);
    const auto* value = std::get_if<OctetString>(&response->bindings[0].value);
    ASSERT_NE(value, nullptr);

    test::TempDir cli;
    const auto printed = test::run_apart({"snmpget",
                                          "-v3",
                                          "-l",
                                          "authPriv",
                                          "-u",
                                          "liveuser",
                                          "-a",
                                          "SHA",
                                          "-A",
                                          "live-auth-pass",
                                          "-x",
                                          "AES",
                                          "-X",
                                          "live-priv-pass",
                                          "-Oqv",
                                          "-r",
                                          "0",
                                          "-t",
                                          "3",
                                          agent.endpoint(),
                                          "1.3.6.1.2.1.1.1.0"},
                                         test::net_snmp_env(cli.path()));
    ASSERT_EQ(printed.status, 0) << printed.err;
    std::string expected = printed.out;
    // Reduces the tool's output to the bare value: line ends go first, then one pair of enclosing
    // quotes. The size check keeps a lone quote from counting as both ends of a pair.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
        expected.pop_back();
    }
    if (expected.size() >= 2 && expected.front() == '"' && expected.back() == '"') {
        expected = expected.substr(1, expected.size() - 2);
    }
    EXPECT_EQ(value->octets, expected);
    // Compares with the configured text too, so that two equally wrong or empty values cannot pass
    // as agreement.
    EXPECT_EQ(value->octets, "Vantora v3 live agent");

    // The same request under a wrong authentication key: snmpd reports the wrong digest.
    const auto wrong =
        make_security(SecurityLevel::auth_priv, "liveuser", AuthProtocol::sha1, "not-the-pass",
                      PrivProtocol::aes128, "live-priv-pass", report->engine_id);
    // Only the message ID and the keys change. Decoding must succeed although these keys cannot
    // verify anything from the agent, so a Report has to be accepted below the requested level,
    // unlike a Response.
    get.msg_id = 1003;
    auto refused =
        decode_response(exchange(agent.port(), encode_request(get, wrong).value()), wrong);
    ASSERT_TRUE(refused) << refused.error().message();
    EXPECT_EQ(report_kind(*refused), ReportKind::wrong_digest);

    // A user snmpd does not know: an unauthenticated Report, taken for its kind only.
    const auto stranger =
        make_security(SecurityLevel::auth_priv, "stranger", AuthProtocol::sha1, "live-auth-pass",
                      PrivProtocol::aes128, "live-priv-pass", report->engine_id);
    // The engine is the right one and the keys are derived properly, which leaves the user name as
    // the sole reason for the agent to refuse.
    get.msg_id = 1004;
    auto unknown =
        decode_response(exchange(agent.port(), encode_request(get, stranger).value()), stranger);
    ASSERT_TRUE(unknown) << unknown.error().message();
    EXPECT_EQ(unknown->level, SecurityLevel::no_auth_no_priv);
    EXPECT_EQ(report_kind(*unknown), ReportKind::unknown_user_name);
}

}  // namespace
