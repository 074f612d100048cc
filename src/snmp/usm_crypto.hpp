#pragma once
// The cryptography of SNMPv3's user-based security model: password-to-key and localisation
// (RFC 3414, RFC 7860), the truncated HMACs that authenticate a message, the privacy keys with
// both AES-192/256 key extensions in use (net-snmp's AES192/AES256 and AES192C/AES256C), and the
// encryption of a scoped PDU (DES-CBC, AES-CFB-128).
//
// Pure functions on byte strings (std::string, like the BER codec): the caller supplies the salt,
// the engine's boots and time, and keeps the keys. libcrypto runs in a library context of this
// module's own, so loading OpenSSL's legacy provider for DES never changes what libcurl sees.
#include <boost/assert/source_location.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/result.hpp"

namespace vantora::snmp {

enum class AuthProtocol { md5, sha1, sha224, sha256, sha384, sha512 };

/// des, aes128: RFC 3414 and RFC 3826. aes192/aes256 extend a short localized key the way
/// net-snmp's AES192/AES256 do (Blumenthal); aes192c/aes256c the way its AES192C/AES256C do
/// (Reeder, as on Cisco devices).
enum class PrivProtocol { des, aes128, aes192, aes256, aes192c, aes256c };

/// The setting names "MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"; exact case.
std::optional<AuthProtocol> parse_auth_protocol(std::string_view name);
/// The setting names "DES", "AES", "AES-192", "AES-256", "AES-192-C", "AES-256-C"; exact case.
std::optional<PrivProtocol> parse_priv_protocol(std::string_view name);
std::string_view auth_protocol_name(AuthProtocol protocol);
std::string_view priv_protocol_name(PrivProtocol protocol);

/// The hash output, which is also the length of a key and a localized key.
std::size_t digest_length(AuthProtocol protocol);
/// The truncated HMAC carried in msgAuthenticationParameters: 12 for HMAC-MD5-96 and
/// HMAC-SHA-96, 16/24/32/48 for usmHMAC128SHA224 … usmHMAC384SHA512.
std::size_t mac_length(AuthProtocol protocol);
/// The privacy key material a protocol needs: 16 for DES (the key, then the pre-IV), 16/24/32
/// for AES.
std::size_t privacy_key_length(PrivProtocol protocol);

inline constexpr std::size_t k_min_password_length = 8;
/// msgPrivacyParameters is always this long.
inline constexpr std::size_t k_privacy_parameters_length = 8;

class UsmCryptoError {
  public:
    enum class Kind {
        password_too_short,  // fewer than k_min_password_length characters
        key_too_short,       // a key shorter than the protocol needs
        bad_parameters,      // privacy parameters that are not 8 octets
        bad_ciphertext,      // DES ciphertext whose length is not a multiple of 8
        cipher_unavailable,  // libcrypto cannot provide the algorithm (DES without legacy)
        crypto_failure,      // libcrypto refused an operation
    };

    UsmCryptoError() = default;
    explicit UsmCryptoError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    /// A short English text for logs; never contains key material.
    std::string message() const;

    friend bool operator==(const UsmCryptoError&, const UsmCryptoError&) = default;
    // Lets Result<T, UsmCryptoError>::value() throw on a missing value (a programming error).
    [[noreturn]] friend void throw_exception_from_error(const UsmCryptoError& e,
                                                        const boost::source_location&) {
        throw std::runtime_error(e.message());
    }

  private:
    Kind m_kind = Kind::crypto_failure;
};

template <class T>
using UsmResult = Result<T, UsmCryptoError>;

/// Ku: the hash of the password repeated to 1 048 576 octets (RFC 3414 A.2; RFC 7860 for SHA-2).
/// password_too_short below k_min_password_length.
UsmResult<std::string> password_to_key(AuthProtocol protocol, std::string_view password);

/// Kul = H(Ku || engine id || Ku): the key one engine knows the user by.
UsmResult<std::string> localize_key(AuthProtocol protocol, std::string_view key,
                                    std::string_view engine_id);

/// The privacy key from the localized privacy key (the privacy password through
/// password_to_key and localize_key with the authentication protocol's hash): its first
/// privacy_key_length octets, extended first when the hash is shorter (AES-192/256 under MD5,
/// SHA-1 or SHA-224). key_too_short for DES and AES-128 under a key shorter than 16 octets.
UsmResult<std::string> privacy_key(PrivProtocol privacy, AuthProtocol auth,
                                   std::string_view localized_key, std::string_view engine_id);

/// The truncated HMAC (mac_length octets) of a whole message whose msgAuthenticationParameters
/// the caller has filled with zeros.
UsmResult<std::string> auth_digest(AuthProtocol protocol, std::string_view localized_key,
                                   std::string_view message);

/// Compares in a time that depends on the lengths only, so that a forger learns nothing from
/// how quickly a wrong digest is refused. Different lengths are unequal.
bool digests_equal(std::string_view a, std::string_view b);

/// The 8 octets of msgPrivacyParameters for an outgoing message: DES sends the engine's boots
/// then the low 32 bits of `salt` (RFC 3414 8.1.1.1), AES sends `salt` itself (RFC 3826).
/// The caller makes `salt` differ for every message it encrypts under one key.
std::string privacy_parameters(PrivProtocol protocol, std::uint32_t engine_boots,
                               std::uint64_t salt);

/// Where a scoped PDU is encrypted: the authoritative engine's boots and time as the message
/// carries them, and its msgPrivacyParameters.
struct PrivacyContext {
    std::uint32_t engine_boots = 0;
    std::uint32_t engine_time = 0;
    std::string_view parameters;
};

/// The encryptedPDU octets of a serialised scoped PDU. DES pads the plaintext with zeros to a
/// multiple of 8 octets; AES-CFB keeps its length. `key` is privacy_key's result.
UsmResult<std::string> encrypt_scoped_pdu(PrivProtocol protocol, std::string_view key,
                                          const PrivacyContext& context,
                                          std::string_view plaintext);

/// The plaintext of an encryptedPDU. DES returns the padding too (the scoped PDU's own length
/// tells where it ends) and refuses a ciphertext that is not a multiple of 8 octets. A wrong
/// key is not detected here: it yields octets that do not decode as a scoped PDU.
UsmResult<std::string> decrypt_scoped_pdu(PrivProtocol protocol, std::string_view key,
                                          const PrivacyContext& context,
                                          std::string_view ciphertext);

}  // namespace vantora::snmp
