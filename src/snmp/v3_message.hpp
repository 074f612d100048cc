#pragma once
// SNMPv3 messages (RFC 3412) under the user-based security model (RFC 3414): the encoding of a
// Get or GetNext request at any security level, and the decoding of the Response or Report that
// answers it. Pure functions on byte strings like the BER codec; the caller keeps the keys, the
// engine's boots and time, and supplies a fresh salt for every encrypted message.
//
// Decoding trusts nothing: the datagram and every field are bounded, and an authenticated
// message's digest is checked before any of its contents is decrypted or used.
#include <boost/assert/source_location.hpp>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"
#include "snmp/ber.hpp"
#include "snmp/usm_crypto.hpp"

namespace vantora::snmp {

enum class SecurityLevel { no_auth_no_priv, auth_no_priv, auth_priv };

/// Who a message is sent as, and the keys localized to the authoritative engine.
/// `auth_key` is localize_key's result, `priv_key` privacy_key's; each is used only at the
/// levels that need it.
struct UsmSecurity {
    SecurityLevel level = SecurityLevel::no_auth_no_priv;
    std::string user;
    AuthProtocol auth = AuthProtocol::sha1;
    std::string auth_key;
    PrivProtocol priv = PrivProtocol::aes128;
    std::string priv_key;
};

/// RFC 3412's smallest msgMaxSize, and the largest UDP payload over IPv4.
inline constexpr std::uint32_t k_min_max_size = 484;
inline constexpr std::uint32_t k_default_max_size = 65507;

struct V3Request {
    std::int32_t msg_id = 0;
    std::uint32_t max_size = k_default_max_size;
    /// The authoritative engine as last learned; empty with zero boots and time for discovery.
    std::string engine_id;
    std::uint32_t engine_boots = 0;
    std::uint32_t engine_time = 0;
    /// The context engine id sent is `engine_id`: a printer is its own context engine.
    std::string context_name;
    std::uint8_t pdu_type = pdu::k_get_request;  // GetRequest or GetNextRequest
    std::int32_t request_id = 0;
    std::vector<Oid> oids;
    /// Privacy's salt; ignored below authPriv. It must differ for every message under one key.
    std::uint64_t salt = 0;
};

/// The discovery probe: noAuthNoPriv, reportable, no engine id, no user, no bindings.
V3Request discovery_request(std::int32_t msg_id, std::int32_t request_id);

class V3Error {
  public:
    enum class Kind {
        malformed,             // framing, a field of the wrong type or outside its bounds
        too_large,             // a datagram past the size limit
        wrong_version,         // msgVersion is not 3
        wrong_security_model,  // msgSecurityModel is not USM
        bad_flags,             // privacy without authentication, or a flags field not 1 octet
        unauthenticated,       // a Response below the security level of the request
        wrong_digest,          // the digest does not match
        decryption_failed,     // the encrypted PDU does not decrypt to a scoped PDU
        unexpected_pdu,        // neither a Response nor a Report
        encoding_failed,       // an OID BER cannot carry, or a level without its keys
        crypto_failure,        // libcrypto refused, or a cipher is unavailable
    };

    V3Error() = default;
    explicit V3Error(Kind kind, std::string detail = {})
        : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    /// A short English text for logs; never contains key material.
    std::string message() const;

    friend bool operator==(const V3Error&, const V3Error&) = default;
    [[noreturn]] friend void throw_exception_from_error(const V3Error& e,
                                                        const boost::source_location&) {
        throw std::runtime_error(e.message());
    }

  private:
    Kind m_kind = Kind::malformed;
    std::string m_detail;
};

template <class T>
using V3Result = Result<T, V3Error>;

/// The datagram of a request at `security.level`.
V3Result<std::string> encode_request(const V3Request& request, const UsmSecurity& security);

struct V3Response {
    std::int32_t msg_id = 0;
    std::uint32_t max_size = 0;
    SecurityLevel level = SecurityLevel::no_auth_no_priv;  // as the message's flags say
    std::string engine_id;
    std::uint32_t engine_boots = 0;
    std::uint32_t engine_time = 0;
    std::string user;
    std::string context_engine_id;
    std::string context_name;
    std::uint8_t pdu_type = pdu::k_response;  // Response or Report
    std::int64_t request_id = 0;
    std::int64_t error_status = 0;
    std::int64_t error_index = 0;
    std::vector<VarBind> bindings;
    friend bool operator==(const V3Response&, const V3Response&) = default;
};

/// Decodes the answer to a request sent with `security`. A datagram longer than `size_limit`
/// (the msgMaxSize that was sent) is refused unread. An authenticated message is verified with
/// `security`'s key first. A Response below the request's level is `unauthenticated`; a Report
/// below it is returned, because USM reports an unknown user, a wrong digest or a decryption
/// error without authentication. Such a Report says only why the request failed; the caller
/// must not take more from it than its kind.
V3Result<V3Response> decode_response(std::string_view datagram, const UsmSecurity& security,
                                     std::size_t size_limit = k_default_max_size);

/// What a Report says, by its first binding's OID.
enum class ReportKind {
    none,  // not a Report
    unsupported_security_level,
    not_in_time_window,
    unknown_user_name,
    unknown_engine_id,
    wrong_digest,
    decryption_error,
    other,  // snmpUnknownSecurityModels, snmpInvalidMsgs, snmpUnknownPDUHandlers, or unknown
};

ReportKind report_kind(const V3Response& response);
std::string_view report_kind_name(ReportKind kind);

}  // namespace vantora::snmp
