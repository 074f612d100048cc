/*
 * Checks the cryptography of SNMPv3's user-based security model against published test vectors and
 * against keys and messages taken from snmpd. The path under test runs from a password to a key,
 * from there to a key localized to one engine, and then either to a message digest or, cut or
 * extended to the cipher's length, to encryption and decryption. Later tests cover round trips,
 * wrong keys, malformed input and the handling of OpenSSL's legacy provider. Failures are expected
 * to come back as error values with a kind, which the tests compare.
 */
#include "snmp/usm_crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "support.hpp"

using namespace vantora::snmp;

namespace {

std::string unhex(std::string_view hex) {
    return vantora::test::from_hex(hex);
}

std::string to_hex(std::string_view bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    // The octet must be unsigned: a negative char shifted right would give a negative index into
    // the digits. 0xA9 becomes "a9".
    for (unsigned char c : bytes) {
        out.push_back(k_digits[c >> 4]);
        out.push_back(k_digits[c & 0xF]);
    }
    return out;
}

// The engine id snmpd 5.9.3 (Debian 12) derives from "engineID vantora-usm-test".
const std::string k_peer_engine = unhex("80001f880476616e746f72612d75736d2d74657374");

// Chains the two derivation steps. The first depends on the password alone and the second binds
// the result to one engine, so the same password gives different keys on different engines.
std::string localized(AuthProtocol auth, std::string_view password, std::string_view engine) {
    return localize_key(auth, password_to_key(auth, password).value(), engine).value();
}

// The privacy password is localized with the authentication protocol's hash, since the ciphers
// have none of their own. The last step fits the result to the cipher: SHA-1's 20 octets are cut
// to 16 for AES-128 and extended to 32 for AES-256.
std::string derived_privacy_key(AuthProtocol auth, PrivProtocol priv, std::string_view password,
                                std::string_view engine) {
    return privacy_key(priv, auth, localized(auth, password, engine), engine).value();
}

TEST(UsmCrypto, ProtocolNamesRoundTrip) {
    for (auto p : {AuthProtocol::md5, AuthProtocol::sha1, AuthProtocol::sha224,
                   AuthProtocol::sha256, AuthProtocol::sha384, AuthProtocol::sha512}) {
        EXPECT_EQ(parse_auth_protocol(auth_protocol_name(p)), p);
    }
    for (auto p : {PrivProtocol::des, PrivProtocol::aes128, PrivProtocol::aes192,
                   PrivProtocol::aes256, PrivProtocol::aes192c, PrivProtocol::aes256c}) {
        EXPECT_EQ(parse_priv_protocol(priv_protocol_name(p)), p);
    }
    EXPECT_EQ(parse_auth_protocol("SHA"), AuthProtocol::sha1);
    EXPECT_EQ(parse_priv_protocol("AES-256-C"), PrivProtocol::aes256c);
    // Names are matched exactly, including case and punctuation. "SHA" is the accepted name for
    // SHA-1, while "SHA1" and "SHA-1" are refused.
    for (std::string_view bad : {"", "sha", "SHA1", "SHA-1", "SHA256", "AES"}) {
        EXPECT_EQ(parse_auth_protocol(bad), std::nullopt) << bad;
    }
    // Near misses on hyphens are refused too: "AES-256-C" is a name, but "AES256C" is not.
    for (std::string_view bad : {"", "des", "AES128", "AES-128", "AES256C", "3DES"}) {
        EXPECT_EQ(parse_priv_protocol(bad), std::nullopt) << bad;
    }
}

// The digest length is the size of a localized key, and the MAC length is the part of the HMAC
// that travels in the message. For SHA-256 that is 32 octets of key and 24 of MAC.
TEST(UsmCrypto, Lengths) {
    const std::tuple<AuthProtocol, std::size_t, std::size_t> cases[] = {
        {AuthProtocol::md5, 16, 12},    {AuthProtocol::sha1, 20, 12},
        {AuthProtocol::sha224, 28, 16}, {AuthProtocol::sha256, 32, 24},
        {AuthProtocol::sha384, 48, 32}, {AuthProtocol::sha512, 64, 48},
    };
    for (const auto& [protocol, digest, mac] : cases) {
        EXPECT_EQ(digest_length(protocol), digest);
        EXPECT_EQ(mac_length(protocol), mac);
    }
    // DES needs 16 octets although its key takes 8: the other 8 are the pre-IV, which is combined
    // with the salt to form the IV.
    EXPECT_EQ(privacy_key_length(PrivProtocol::des), 16u);
    EXPECT_EQ(privacy_key_length(PrivProtocol::aes128), 16u);
    EXPECT_EQ(privacy_key_length(PrivProtocol::aes192c), 24u);
    EXPECT_EQ(privacy_key_length(PrivProtocol::aes256), 32u);
}

// RFC 3414 A.3.1 and A.3.2.
TEST(UsmCrypto, PasswordToKeyAndLocalization) {
    const std::string engine = unhex("000000000000000000000002");
    const std::tuple<AuthProtocol, std::string_view, std::string_view> cases[] = {
        {AuthProtocol::md5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
        {AuthProtocol::sha1, "9fb5cc0381497b3793528939ff788d5d79145211",
         "6695febc9288e36282235fc7151f128497b38f3f"},
    };
    // Both stages are compared separately, so a failure shows whether the password hashing or the
    // localization is at fault.
    for (const auto& [protocol, ku, kul] : cases) {
        const auto key = password_to_key(protocol, "maplesyrup");
        ASSERT_TRUE(key);
        EXPECT_EQ(to_hex(*key), ku);
        EXPECT_EQ(to_hex(localize_key(protocol, *key, engine).value()), kul);
    }
}

// The limit is eight characters: seven are refused, as is an empty password, and exactly eight are
// accepted.
TEST(UsmCrypto, ShortPasswordRefused) {
    EXPECT_EQ(password_to_key(AuthProtocol::sha256, "1234567").error().kind(),
              UsmCryptoError::Kind::password_too_short);
    EXPECT_EQ(password_to_key(AuthProtocol::md5, "").error().kind(),
              UsmCryptoError::Kind::password_too_short);
    EXPECT_TRUE(password_to_key(AuthProtocol::md5, "12345678"));
}

// One row of expected keys. The two passwords are in clear and the two keys in hex, both localized
// to k_peer_engine.
struct PeerKeys {
    AuthProtocol auth;
    PrivProtocol priv;
    std::string_view auth_password;
    std::string_view priv_password;
    std::string_view auth_key;  // localized
    std::string_view priv_key;  // localized, then cut or extended to the cipher's key
};

// What snmpd stored in its persistent usmUser lines for "createUser <user> <auth> <password>
// <priv> <password>", with net-snmp's AES192/AES256 for aes192/aes256 and AES192C/AES256C for
// the "-C" ones. Where the hash is shorter than the AES key the two extensions differ.
const PeerKeys k_peer_keys[] = {
    {AuthProtocol::md5, PrivProtocol::des, "maplesyrup", "privpass01",
     "431c26578e7e045b62dabcacd41d7958", "345e1889fd85853424ba0dd48c851ae4"},
    {AuthProtocol::sha1, PrivProtocol::aes128, "maplesyrup", "privpass01",
     "a427884f7e2d88edd7a653160465a500aedfbd1f", "fd54a43a24780159625106ad4ab160f2"},
    {AuthProtocol::sha1, PrivProtocol::aes192, "authpass-sha1", "privpass-sha1",
     "a4d25860c5400c7efc73ef31c9b78f2adde61c00",
     "80aae244adb2ce552426f9e2699ad3a87b9a016f9b0fdbe4"},
    {AuthProtocol::sha1, PrivProtocol::aes256, "authpass-sha1", "privpass-sha1",
     "a4d25860c5400c7efc73ef31c9b78f2adde61c00",
     "80aae244adb2ce552426f9e2699ad3a87b9a016f9b0fdbe4503e7453249464f6"},
    {AuthProtocol::sha1, PrivProtocol::aes192c, "authpass-sha1", "privpass-sha1",
     "a4d25860c5400c7efc73ef31c9b78f2adde61c00",
     "80aae244adb2ce552426f9e2699ad3a87b9a016f069f3936"},
    {AuthProtocol::sha1, PrivProtocol::aes256c, "authpass-sha1", "privpass-sha1",
     "a4d25860c5400c7efc73ef31c9b78f2adde61c00",
     "80aae244adb2ce552426f9e2699ad3a87b9a016f069f39363147b09288572102"},
    {AuthProtocol::md5, PrivProtocol::aes256, "authpass-md5", "privpass-md5",
     "f1ed4b97ca9789e54d895077c5f96cee",
     "40192884299048441621e6cc8ba5803875b3f498f5d755c828b15e5299aba911"},
    {AuthProtocol::md5, PrivProtocol::aes256c, "authpass-md5", "privpass-md5",
     "f1ed4b97ca9789e54d895077c5f96cee",
     "40192884299048441621e6cc8ba580383984a8c3ea2d71331fcc3d1a797377c4"},
    {AuthProtocol::sha224, PrivProtocol::aes192, "authpass224", "privpass224",
     "ae805908a1b76e8b4727177fdb5b898a34dc84cc27e782bcdab7ab30",
     "0281708d1c650ee1b2f1989e01c90b60cb022327022dd83f"},
    {AuthProtocol::sha224, PrivProtocol::aes256c, "authpass224", "privpass224",
     "ae805908a1b76e8b4727177fdb5b898a34dc84cc27e782bcdab7ab30",
     "0281708d1c650ee1b2f1989e01c90b60cb022327022dd83f9890ca0a8823e1cf"},
    {AuthProtocol::sha256, PrivProtocol::aes256, "authpass256", "privpass256",
     "f8e38ba0621eb0fa3e8954a4c1a97cc7687043861242ab2fe2f8d1aa3d2e7ca1",
     "c89544fdbe5c854ac0c103f75db2094c6a0112fe486c630a1dba23e641c45e30"},
    {AuthProtocol::sha384, PrivProtocol::aes256c, "authpass384", "privpass384",
     "d5f019a1ea4272a974768991e8957eb49f9418d7c477cee59c0fbfe49e658f4b"
     "07fd65a7752d3b143cb2717b16958d68",
     "e540f34c3486d065ea988f5f555cc537ad42baa24675e5dbce53a37f15cb0915"},
    {AuthProtocol::sha512, PrivProtocol::aes256, "authpass512", "privpass512",
     "962a93eec7ca804981e503c5f0a1c959322767aecfcfa92f64fab6e4fcad7af0"
     "1495787f57c7dbd8cd8cad547d01e29d91d704b7a9c55ffdf08a93a44c1cdf92",
     "bc703e846d2abda7d285398044468cdd20fba623dabac693980271f3d1139a2f"},
};

// The rows for SHA-1 with aes192 and aes192c show the two extensions apart. Their keys agree in
// the first 20 octets, which are the localized key itself, and differ in the last 4: 9b0fdbe4
// against 069f3936.
TEST(UsmCrypto, KeysMatchSnmpd) {
    for (const auto& c : k_peer_keys) {
        // Names the protocol pair in each failure message, since the loop runs many rows through
        // the same two checks.
        SCOPED_TRACE(std::string(auth_protocol_name(c.auth)) + " " +
                     std::string(priv_protocol_name(c.priv)));
        EXPECT_EQ(to_hex(localized(c.auth, c.auth_password, k_peer_engine)), c.auth_key);
        EXPECT_EQ(to_hex(derived_privacy_key(c.auth, c.priv, c.priv_password, k_peer_engine)),
                  c.priv_key);
    }
}

TEST(UsmCrypto, PrivacyKeyRefusesShortKeys) {
    EXPECT_EQ(
        privacy_key(PrivProtocol::des, AuthProtocol::md5, std::string(15, 'k'), "e").error().kind(),
        UsmCryptoError::Kind::key_too_short);
    // The limit here is the hash's digest length, not the cipher's 32 octets: a 20-octet SHA-1 key
    // is accepted and extended for AES-256, as the snmpd rows show, so 19 octets is one too few.
    EXPECT_EQ(privacy_key(PrivProtocol::aes256, AuthProtocol::sha1, std::string(19, 'k'), "e")
                  .error()
                  .kind(),
              UsmCryptoError::Kind::key_too_short);
}

// RFC 2202 and RFC 4231 (key "Jefe"), cut to the lengths USM sends.
TEST(UsmCrypto, AuthDigest) {
    const std::tuple<AuthProtocol, std::string_view> cases[] = {
        {AuthProtocol::md5, "750c783e6ab0b503eaa86e31"},
        {AuthProtocol::sha1, "effcdf6ae5eb2fa2d27416d5"},
        {AuthProtocol::sha224, "a30e01098bc6dbbf45690f3a7e9e6d0f"},
        {AuthProtocol::sha256, "5bdcc146bf60754e6a042426089575c75a003f089d273983"},
        {AuthProtocol::sha384, "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"},
        {AuthProtocol::sha512,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f"
         "8f0e6fd"},
    };
    // Each expected string has two hex digits for every octet of mac_length, so auth_digest must
    // do the cutting itself. MD5's 16-octet HMAC comes back as its first 12 octets, or 24 digits.
    for (const auto& [protocol, mac] : cases) {
        EXPECT_EQ(to_hex(auth_digest(protocol, "Jefe", "what do ya want for nothing?").value()),
                  mac);
    }
}

TEST(UsmCrypto, DigestsEqual) {
    // The differences sit in the last octet, in the first octet and in the length. The length
    // cases run both ways, so a comparison that stops at the shorter input would fail one of them
    // or both.
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"", "", true},
        {"abcdefghijkl", "abcdefghijkl", true},
        {"abcdefghijkl", "abcdefghijkm", false},
        {"Xbcdefghijkl", "abcdefghijkl", false},
        {"abcdefghijkl", "abcdefghijk", false},
        {"abcdefghijk", "abcdefghijkl", false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(digests_equal(a, b), equal) << a << " / " << b;
    }
}

TEST(UsmCrypto, PrivacyParameters) {
    // For DES the parameters are the engine boots followed by the low 32 bits of the counter. The
    // high half, AAAAAAAA, is dropped.
    EXPECT_EQ(to_hex(privacy_parameters(PrivProtocol::des, 0x01020304, 0xAAAAAAAA05060708)),
              "0102030405060708");
    // For AES all 64 bits of the counter are sent, in big-endian order. The boots are left out, as
    // they enter the IV separately.
    EXPECT_EQ(to_hex(privacy_parameters(PrivProtocol::aes256c, 0x01020304, 0x1122334455667788)),
              "1122334455667788");
}

// A captured message with what is needed to open it. The offsets count octets of the decoded
// message, not hex digits. In the first row the 12-octet MAC runs from 68 to 80, two octets of tag
// and length follow, the 8 privacy octets run from 82 to 90, and after two more header octets the
// ciphertext starts at 92.
struct PeerMessage {
    std::string_view user;
    AuthProtocol auth;
    PrivProtocol priv;
    std::string_view auth_password;
    std::string_view priv_password;
    // Boots and time repeat what the message's own security header carries. They are listed here
    // so that the test needs no message parser, and must agree with the message, because AES mixes
    // both into its IV.
    std::uint32_t engine_boots;
    std::uint32_t engine_time;
    std::size_t auth_offset;  // msgAuthenticationParameters' contents
    std::size_t priv_offset;  // msgPrivacyParameters' contents
    std::size_t pdu_offset;   // encryptedPDU's contents, to the end of the message
    std::string_view message;
};

// snmpd's authPriv responses to "snmpget -v3 -l authPriv ... sysContact.0", as "snmpget -d"
// printed them; sysContact is "usm-peer-contact".
const PeerMessage k_peer_messages[] = {
    {"md5des", AuthProtocol::md5, PrivProtocol::des, "maplesyrup", "privpass01", 1, 1, 68, 82, 92,
     "3081a90201033011020423407da8020300ffe3040103020103043f303d041580001f880476616e74"
     "6f72612d75736d2d7465737402010102010104066d6435646573040c44d2b31b9827eee4547cbfae"
     "04080000000100df179b0450992c2d7e2747c307aced056eedbfcea8542a8fdf4991c724c40f0b2a"
     "a3ffabaed8830cccd1b556e7c549fa49a7c39b515e299ed5e0c512182276c90feedd37d25cfb5d07"
     "98ff6c662b3b84ff2d9c3321"},
    {"shaaes", AuthProtocol::sha1, PrivProtocol::aes128, "maplesyrup", "privpass01", 1, 2, 68, 82,
     92,
     "3081a2020103301102042115bccb020300ffe3040103020103043f303d041580001f880476616e74"
     "6f72612d75736d2d746573740201010201020406736861616573040cff9d19c3982f33935486128e"
     "04082fb791444d7c489e0449d7d0f615154fd4dacebbdee7a076a3ca31b1be97a7e80d24e25aa585"
     "011b863df0c9b50de6f81c5aefa42d175aa6b4e8d6b964cba63c373c8c83a25e27bad552cb9edff4"
     "3334876561"},
    {"sha224aes192", AuthProtocol::sha224, PrivProtocol::aes192, "authpass224", "privpass224", 1, 2,
     74, 92, 102,
     "3081ac02010330110204761eb681020300ffe304010302010304493047041580001f880476616e74"
     "6f72612d75736d2d74657374020101020102040c7368613232346165733139320410de292be65ea0"
     "f9453a1070dfa816b50a04082fb791444d7c489f0449a5f88c06cef4383c5b6af36ae3374f77edee"
     "535c9d40b85fa38cacd9626f770474603926a4882edc1b7b132bdb36f9c4f9d821702d93de2fc173"
     "386a3f12f59bda605b32bbbd0bcf09"},
    {"sha224aes256c", AuthProtocol::sha224, PrivProtocol::aes256c, "authpass224", "privpass224", 1,
     2, 75, 93, 103,
     "3081ad0201033011020407d21b0d020300ffe3040103020103044a3048041580001f880476616e74"
     "6f72612d75736d2d74657374020101020102040d7368613232346165733235366304108a433f543b"
     "a3e3682fdc1c2586b9fb8c04082fb791444d7c48a00449c334b52ce1f0889f15beb01dcf85af3022"
     "df384390b22e22d28df0a2e87a42a1fd33b2e79c02482643e7c2db033f24882087b1e159600b7052"
     "a9d039b388691e305b9d1e6989f240f7"},
    {"shaaes256", AuthProtocol::sha1, PrivProtocol::aes256, "authpass-sha1", "privpass-sha1", 1, 2,
     71, 85, 95,
     "3081a502010330110204450e1259020300ffe304010302010304423040041580001f880476616e74"
     "6f72612d75736d2d746573740201010201020409736861616573323536040cd22d2a6c8ea7ffa1c2"
     "9c021704082fb791444d7c48a104497ae52a93cd710d2507cea0a2572f17f9480fa28aace571569d"
     "4ada7703d9ab1cbf444448b81a311acad8701b580fb7f0dbfb0b69a2701e9e571c2cb171d601d570"
     "6619e9c854cc1442"},
    {"shaaes256c", AuthProtocol::sha1, PrivProtocol::aes256c, "authpass-sha1", "privpass-sha1", 1,
     2, 72, 86, 96,
     "3081a602010330110204580c9438020300ffe304010302010304433041041580001f880476616e74"
     "6f72612d75736d2d74657374020101020102040a73686161657332353663040c4adaf4f114da37f8"
     "0aa12e7904082fb791444d7c48a20449decc299d49c226c9d38f2965fcfb6a1d681d738243df8c84"
     "1a21d6ba15ffca96ac8cf5ca8bac7a4df1318b8e8090152997076e1deaa549e58325317afca1e7d4"
     "e1cbee9ae59448dc31"},
    {"md5aes256c", AuthProtocol::md5, PrivProtocol::aes256c, "authpass-md5", "privpass-md5", 1, 2,
     72, 86, 96,
     "3081a602010330110204701d73eb020300ffe304010302010304433041041580001f880476616e74"
     "6f72612d75736d2d74657374020101020102040a6d643561657332353663040cbf4d26bfc8b50d10"
     "5c7addc804082fb791444d7c48a30449e7c68a4d48f35f9e76c3b57739230182bd01afb1b98a6cb2"
     "4140253c6a46120d71d204585ae014b0d21150098b6abdd4ee70c77bbd407e93415c0211e1f1f800"
     "e1c170e0fa838f3377"},
    {"sha512aes256", AuthProtocol::sha512, PrivProtocol::aes256, "authpass512", "privpass512", 1, 2,
     74, 124, 134,
     "3081cb0201033011020468d3ef75020300ffe304010302010304693067041580001f880476616e74"
     "6f72612d75736d2d74657374020101020102040c73686135313261657332353604300cbcc3426f2d"
     "af1dadad7fdbe83ed1dff8fcc64703e1c6b5a531c9d828b4fd2706cfb65227ef20036c96dace919a"
     "b32204082fb791444d7c48a40448940240746845677d676035b7bd10718f7249b9851f132c68a64c"
     "185b4eb41acc04283b0b9cb1a5237cb11644735075487ea0df09e9ccf95c2e9389da7747cfa70c6a"
     "f09d7878ddd0"},
};

TEST(UsmCrypto, SnmpdResponsesAuthenticateAndDecrypt) {
    for (const auto& c : k_peer_messages) {
        SCOPED_TRACE(c.user);
        const std::string message = unhex(c.message);
        const std::string auth_key = localized(c.auth, c.auth_password, k_peer_engine);
        // The sender computes the MAC over the whole message with the MAC field filled with zeros,
        // so the check must restore that state. The replacement has the same length as the field,
        // so no later offset moves.
        std::string zeroed = message;
        zeroed.replace(c.auth_offset, mac_length(c.auth), mac_length(c.auth), '\0');
        EXPECT_EQ(auth_digest(c.auth, auth_key, zeroed).value(),
                  message.substr(c.auth_offset, mac_length(c.auth)));

        // Authentication and privacy use separate passwords, but both keys are localized with the
        // same hash and the same engine.
        const std::string key = derived_privacy_key(c.auth, c.priv, c.priv_password, k_peer_engine);
        const std::string parameters = message.substr(c.priv_offset, k_privacy_parameters_length);
        const PrivacyContext context{c.engine_boots, c.engine_time, parameters};
        // The ciphertext is the last field of the message, so everything from its offset to the
        // end belongs to it.
        const std::string ciphertext = message.substr(c.pdu_offset);
        // For DES the plaintext keeps the sender's padding and so remains a multiple of 8 octets.
        // That is why encrypting it again below adds nothing and can match the captured ciphertext
        // exactly.
        const auto plaintext = decrypt_scoped_pdu(c.priv, key, context, ciphertext);
        ASSERT_TRUE(plaintext);
        EXPECT_EQ(plaintext->front(), '\x30');  // a scoped PDU: SEQUENCE
        // The scoped PDU carries the context engine id, here the same as the agent's. Finding both
        // it and the contact text shows that the start and the later blocks were decrypted
        // correctly.
        EXPECT_NE(plaintext->find(k_peer_engine), std::string::npos);
        EXPECT_NE(plaintext->find("usm-peer-contact"), std::string::npos);
        // Our encryption of the same octets is snmpd's, octet for octet.
        EXPECT_EQ(encrypt_scoped_pdu(c.priv, key, context, *plaintext).value(), ciphertext);
    }
}

// Shared by the tests that must hold for every cipher. A new PrivProtocol has to be added here to
// be covered by them.
const PrivProtocol k_all_privacy[] = {PrivProtocol::des,     PrivProtocol::aes128,
                                      PrivProtocol::aes192,  PrivProtocol::aes256,
                                      PrivProtocol::aes192c, PrivProtocol::aes256c};

// The plaintext is 8 binary octets plus 15 of text. The length 8 is passed explicitly because the
// literal contains NUL octets, at which the string would otherwise end.
TEST(UsmCrypto, RoundTripAndWrongKey) {
    const std::string engine = unhex("000000000000000000000002");
    // 23 octets: DES pads them to 24.
    const std::string plaintext =
        std::string("\x30\x15\x04\x00\x04\x00\xa0\x0f", 8) + "scoped pdu, 23.";
    for (auto priv : k_all_privacy) {
        SCOPED_TRACE(priv_protocol_name(priv));
        const std::string key =
            derived_privacy_key(AuthProtocol::sha1, priv, "privpassword", engine);
        // Differs from the right password in the case of one letter, which is enough to change the
        // whole key.
        const std::string wrong_key =
            derived_privacy_key(AuthProtocol::sha1, priv, "privpassworD", engine);
        const std::string parameters = privacy_parameters(priv, 7, 0x0123456789ABCDEF);
        const PrivacyContext context{7, 1234, parameters};
        const auto ciphertext = encrypt_scoped_pdu(priv, key, context, plaintext);
        ASSERT_TRUE(ciphertext) << ciphertext.error().message();
        // DES works on whole blocks of 8 octets, so 23 grow to 24. AES runs here as a stream in
        // CFB mode and keeps the length at 23.
        const std::size_t expected_size = priv == PrivProtocol::des ? 24 : plaintext.size();
        EXPECT_EQ(ciphertext->size(), expected_size);
        EXPECT_EQ(ciphertext->find("scoped"), std::string::npos);

        const auto decrypted = decrypt_scoped_pdu(priv, key, context, *ciphertext);
        ASSERT_TRUE(decrypted);
        // Decryption does not strip the padding, as it cannot tell it from data. The caller must
        // take the real length from the SEQUENCE header.
        EXPECT_EQ(decrypted->substr(0, plaintext.size()), plaintext);
        // Padding octets are zero: one of them for DES, while for AES the remainder is empty.
        EXPECT_EQ(decrypted->substr(plaintext.size()),
                  std::string(expected_size - plaintext.size(), '\0'));

        // Decrypting with a wrong key succeeds and returns garbage, because these ciphers carry no
        // integrity check. Success therefore says nothing about the key; that is what the message
        // digest is for.
        const auto garbled = decrypt_scoped_pdu(priv, wrong_key, context, *ciphertext);
        ASSERT_TRUE(garbled);
        EXPECT_NE(garbled->substr(0, plaintext.size()), plaintext);
        // AES's IV carries the engine time: a time other than the sender's garbles too.
        if (priv != PrivProtocol::des) {
            // One second later with the same boots is enough to change the AES IV. DES is left out
            // because its IV comes from the key and the privacy parameters alone.
            const PrivacyContext later{7, 1235, parameters};
            EXPECT_NE(decrypt_scoped_pdu(priv, key, later, *ciphertext).value(), plaintext);
        }
    }
}

// DES needs OpenSSL's legacy provider; it must stay out of the default context libcurl uses.
TEST(UsmCrypto, DefaultLibraryContextUntouched) {
    const std::string key(16, 'k');
    const std::string parameters(8, 's');
    // The DES call comes first and must succeed, since that makes the library use the legacy
    // provider. Without it the check below would hold trivially.
    ASSERT_TRUE(encrypt_scoped_pdu(PrivProtocol::des, key, {1, 2, parameters}, "12345678"));
    // A null context means OpenSSL's default one, the context shared by everything else in the
    // process.
    EXPECT_FALSE(OSSL_PROVIDER_available(nullptr, "legacy"));
}

// Run by ctest with OPENSSL_MODULES naming an empty folder, as on a system without legacy.so:
// DES fails as a value, everything else still works.
TEST(UsmCryptoWithoutLegacy, DesIsAnErrorValue) {
    // Where the legacy provider can be loaded, DES works and the expectations below would fail, so
    // the test runs only when the variable marks the special environment.
    if (std::getenv("VANTORA_TEST_NO_LEGACY") == nullptr) {
        GTEST_SKIP() << "needs the environment of snmp_usm_crypto_without_legacy";
    }
    const std::string key(16, 'k');
    const std::string parameters(8, 's');
    const PrivacyContext context{1, 2, parameters};
    EXPECT_EQ(encrypt_scoped_pdu(PrivProtocol::des, key, context, "x").error().kind(),
              UsmCryptoError::Kind::cipher_unavailable);
    // The key doubles as ciphertext: its 16 octets are whole DES blocks, so the length cannot be
    // the reason for the error.
    EXPECT_EQ(decrypt_scoped_pdu(PrivProtocol::des, key, context, key).error().kind(),
              UsmCryptoError::Kind::cipher_unavailable);
    // AES and HMAC-MD5 come from the default provider and must not depend on the legacy one.
    EXPECT_TRUE(encrypt_scoped_pdu(PrivProtocol::aes128, key, context, "x"));
    EXPECT_TRUE(auth_digest(AuthProtocol::md5, key, "x"));
}

TEST(UsmCrypto, MalformedInputRefused) {
    // 32 octets are enough for every cipher, so the key cannot cause the errors meant for other
    // inputs. A key longer than the cipher needs is accepted, as the DES success below shows.
    const std::string key(32, 'k');
    const std::string parameters(8, 's');
    const PrivacyContext context{1, 2, parameters};
    using K = UsmCryptoError::Kind;
    // 15 octets are not a whole number of 8-octet blocks. 16 are accepted whatever they contain,
    // since only the length is checked.
    EXPECT_EQ(
        decrypt_scoped_pdu(PrivProtocol::des, key, context, std::string(15, 'c')).error().kind(),
        K::bad_ciphertext);
    EXPECT_TRUE(decrypt_scoped_pdu(PrivProtocol::des, key, context, std::string(16, 'c')));
    // One octet short of the 8 that every cipher here requires.
    const PrivacyContext short_parameters{1, 2, "1234567"};
    for (auto priv : k_all_privacy) {
        EXPECT_EQ(encrypt_scoped_pdu(priv, key, short_parameters, "x").error().kind(),
                  K::bad_parameters);
        // One octet less than each cipher needs, for example 15 for DES and 31 for AES-256. The
        // ciphertext is 16 octets long so that it suits DES too and the key is the sole thing
        // wrong.
        EXPECT_EQ(decrypt_scoped_pdu(priv, std::string(privacy_key_length(priv) - 1, 'k'), context,
                                     std::string(16, 'c'))
                      .error()
                      .kind(),
                  K::key_too_short);
    }
}

}  // namespace
