// libFuzzer target for the SNMPv3 message decoder: any datagram must decode or be refused as a
// value, under each security level. The keys are those of the seeds' user (recorded from snmpd),
// so a mutation of a seed reaches the digest check, and a fuzzer that keeps a valid digest
// reaches decryption and the scoped PDU.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "snmp/v3_message.hpp"

namespace {

using namespace vantora::snmp;

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

struct Users {
    UsmSecurity none;
    UsmSecurity auth;
    UsmSecurity priv;
};

// Computed once: password-to-key hashes a megabyte.
const Users& users() {
    static const Users u = [] {
        const std::string engine = unhex("80001f880476616e746f72612d75736d2d74657374");
        Users made;
        made.priv.level = SecurityLevel::auth_priv;
        made.priv.user = "shaaes";
        made.priv.auth = AuthProtocol::sha1;
        made.priv.priv = PrivProtocol::aes128;
        made.priv.auth_key =
            localize_key(AuthProtocol::sha1,
                         password_to_key(AuthProtocol::sha1, "maplesyrup").value(), engine)
                .value();
        const auto localized_priv =
            localize_key(AuthProtocol::sha1,
                         password_to_key(AuthProtocol::sha1, "privpass01").value(), engine)
                .value();
        made.priv.priv_key =
            privacy_key(PrivProtocol::aes128, AuthProtocol::sha1, localized_priv, engine).value();
        made.auth = made.priv;
        made.auth.level = SecurityLevel::auth_no_priv;
        return made;
    }();
    return u;
}

void check(std::string_view datagram, const UsmSecurity& security) {
    auto decoded = decode_response(datagram, security, 4096);
    if (!decoded) {
        (void)decoded.error().message();
        return;
    }
    // Whatever is taken is within the bounds the decoder promises.
    if (decoded->engine_id.size() > 32 || decoded->user.size() > 32 ||
        decoded->context_name.size() > 32 ||
        (static_cast<int>(decoded->level) < static_cast<int>(security.level) &&
         decoded->pdu_type == pdu::k_response)) {
        __builtin_trap();
    }
    (void)report_kind_name(report_kind(*decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    check(datagram, users().none);
    check(datagram, users().auth);
    check(datagram, users().priv);
    return 0;
}
