/*
 * Derives SNMPv3 keys from passwords, authenticates messages and encrypts scoped PDUs through
 * libcrypto. Key material flows one way: password_to_key gives a key independent of any engine,
 * localize_key ties it to an engine id, and privacy_key cuts or extends the result to the cipher's
 * length. auth_digest takes a localized key, while encryption and decryption share crypt, which
 * checks sizes before make_iv and run_cipher rely on them. The algorithms come from one
 * process-wide Library; one that could not be fetched is a null pointer there and becomes
 * cipher_unavailable where it is used.
 */
#include "snmp/usm_crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vantora::snmp {

namespace {

using Kind = UsmCryptoError::Kind;

constexpr std::size_t k_password_key_input = 1'048'576;  // RFC 3414 A.2
// Also the unit of zero padding in crypt and the spare room in run_cipher's output buffer.
constexpr std::size_t k_des_block = 8;
// Both the length of the DES key and the offset of the pre-IV that follows it in the 16-octet
// privacy key.
constexpr std::size_t k_des_key = 8;

// These stateless deleters let unique_ptr release OpenSSL objects on every return path, error
// returns included. unique_ptr skips the deleter for a null pointer, so a failed fetch needs no
// special case.
struct MdFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct MacFree {
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// A library context of our own: OpenSSL 3 offers single DES only through the legacy provider,
// and loading that into the default context would change the algorithms libcurl's TLS may pick.
// The algorithms are fetched once, because a fetch per message costs more than the message's
// cryptography. Fetched objects are immutable and safe to share between threads.
class Library {
  public:
    // Reports no failure itself: whatever cannot be loaded or fetched stays null, and the
    // functions that need it return cipher_unavailable.
    Library() : m_ctx(OSSL_LIB_CTX_new()) {
        // Stopping here matters because OpenSSL reads a null context as the default one, so the
        // loads below would change exactly the context this class keeps away from.
        if (m_ctx == nullptr) {
            return;
        }
        // Loading any provider explicitly turns off OpenSSL's automatic fallback to the default
        // provider, so it has to be named here alongside the legacy one.
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        // Missing on a system without ossl-modules/legacy.so: only DES is lost.
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        // The order must follow the enumerators of AuthProtocol, because digest() uses the
        // enumerator's value as the index: sha256 is 3 and finds "SHA2-256". A new enumerator
        // needs an entry here and a larger m_digests.
        constexpr std::array<const char*, 6> k_digests = {"MD5",      "SHA1",     "SHA2-224",
                                                          "SHA2-256", "SHA2-384", "SHA2-512"};
        for (std::size_t i = 0; i < k_digests.size(); ++i) {
            m_digests[i].reset(EVP_MD_fetch(m_ctx, k_digests[i], nullptr));
        }
        m_hmac.reset(EVP_MAC_fetch(m_ctx, "HMAC", nullptr));
        // Stays null without the legacy provider; the AES ciphers below come from the default
        // provider and are not affected.
        m_des.reset(EVP_CIPHER_fetch(m_ctx, "DES-CBC", nullptr));
        // In OpenSSL, CFB without a number means 128-bit feedback, the mode RFC 3826 prescribes.
        m_aes128.reset(EVP_CIPHER_fetch(m_ctx, "AES-128-CFB", nullptr));
        m_aes192.reset(EVP_CIPHER_fetch(m_ctx, "AES-192-CFB", nullptr));
        m_aes256.reset(EVP_CIPHER_fetch(m_ctx, "AES-256-CFB", nullptr));
    }
    // The resets are explicit because members are destroyed only after this body has run, which
    // would be after the providers and the context are gone. After an early return from the
    // constructor every pointer is null and nothing is unloaded.
    ~Library() {
        // The fetched algorithms hold the providers: they go first, the context last.
        for (auto& digest : m_digests) {
            digest.reset();
        }
        m_hmac.reset();
        m_des.reset();
        m_aes128.reset();
        m_aes192.reset();
        m_aes256.reset();
        if (m_legacy != nullptr) {
            OSSL_PROVIDER_unload(m_legacy);
        }
        if (m_default != nullptr) {
            OSSL_PROVIDER_unload(m_default);
        }
        // Does nothing for a null context.
        OSSL_LIB_CTX_free(m_ctx);
    }
    // The raw context and provider pointers are released in the destructor, so a copy would
    // release them twice.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Null when the fetch failed; callers check before use.
    const EVP_MD* digest(AuthProtocol protocol) const {
        return m_digests[static_cast<std::size_t>(protocol)].get();
    }
    const EVP_MAC* hmac() const { return m_hmac.get(); }
    // The aes192c and aes256c variants differ from aes192 and aes256 only in how privacy_key
    // extends a short key, so each pair shares one cipher.
    const EVP_CIPHER* cipher(PrivProtocol protocol) const {
        switch (protocol) {
            case PrivProtocol::des:
                return m_des.get();
            case PrivProtocol::aes128:
                return m_aes128.get();
            case PrivProtocol::aes192:
            case PrivProtocol::aes192c:
                return m_aes192.get();
            case PrivProtocol::aes256:
            case PrivProtocol::aes256c:
                return m_aes256.get();
        }
        // Reached only by a value outside the enumerators; crypt treats it like an algorithm that
        // is not available.
        return nullptr;
    }

  private:
    // Raw pointers, because their release order against the fetched algorithms matters and is
    // spelled out in the destructor.
    OSSL_LIB_CTX* m_ctx = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    std::array<std::unique_ptr<EVP_MD, MdFree>, 6> m_digests;
    std::unique_ptr<EVP_MAC, MacFree> m_hmac;
    std::unique_ptr<EVP_CIPHER, CipherFree> m_des;
    std::unique_ptr<EVP_CIPHER, CipherFree> m_aes128;
    std::unique_ptr<EVP_CIPHER, CipherFree> m_aes192;
    std::unique_ptr<EVP_CIPHER, CipherFree> m_aes256;
};

// Created on first use; C++ makes that thread-safe.
const Library& library() {
    // The outcome of the first use lasts for the process: a provider that was missing then is not
    // looked for again.
    static const Library instance;
    return instance;
}

// OpenSSL takes unsigned char. The pointer carries no length and is valid only as long as the
// viewed buffer, so sizes have to be passed or checked separately.
const unsigned char* octets(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
// For output: the string must already have its full size, since OpenSSL writes straight into it.
unsigned char* octets(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// One digest over several pieces, so that localisation needs no copy of Ku || id || Ku.
template <class... Pieces>
UsmResult<std::string> hash(AuthProtocol protocol, const Pieces&... pieces) {
    const EVP_MD* md = library().digest(protocol);
    if (md == nullptr) {
        return UsmCryptoError(Kind::cipher_unavailable);
    }
    // A digest context per call keeps hash usable from several threads at once; only the immutable
    // EVP_MD is shared.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) {
        return UsmCryptoError(Kind::crypto_failure);
    }
    // The fold feeds the pieces from left to right and stops at the first update that fails.
    const bool updated = (... && (EVP_DigestUpdate(ctx.get(), pieces.data(), pieces.size()) == 1));
    std::string out(digest_length(protocol), '\0');
    // EVP_DigestFinal_ex is not told the buffer's size, so out is sized from digest_length first.
    // Comparing the length afterwards turns a disagreement between that table and libcrypto into
    // an error instead of a key with wrong octets.
    unsigned int length = 0;
    if (!updated || EVP_DigestFinal_ex(ctx.get(), octets(out), &length) != 1 ||
        length != out.size()) {
        return UsmCryptoError(Kind::crypto_failure);
    }
    return out;
}

// Appends in network byte order: 0x01020304 becomes the octets 01 02 03 04.
void put_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The same for eight octets, most significant first.
void put_be64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// OpenSSL reads as many octets of key and iv as the cipher needs, without knowing how long the
// views are. crypt guarantees those lengths; a new caller would have to do the same.
UsmResult<std::string> run_cipher(const EVP_CIPHER* cipher, std::string_view key,
                                  std::string_view iv, std::string_view input, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Padding is switched off because OpenSSL would otherwise add PKCS padding to DES-CBC when
    // encrypting and expect it when decrypting. In return, DES input must be whole blocks, or
    // EVP_CipherFinal_ex fails. CFB does not pad in either case.
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher, octets(key), octets(iv), encrypt ? 1 : 0, nullptr) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return UsmCryptoError(Kind::crypto_failure);
    }
    // One block more than the input, the margin OpenSSL asks for with block ciphers. The resize at
    // the end cuts it off again: 16 octets in give a 24-octet buffer and 16 octets out.
    std::string out(input.size() + k_des_block, '\0');
    int written = 0;
    int final_written = 0;
    // The final call writes behind what the update produced, and the two counts together are the
    // output's length.
    if (EVP_CipherUpdate(ctx.get(), octets(out), &written, octets(input),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), octets(out) + written, &final_written) != 1) {
        return UsmCryptoError(Kind::crypto_failure);
    }
    out.resize(static_cast<std::size_t>(written + final_written));
    return out;
}

// The IV of RFC 3414 8.1.1.1 (the pre-IV XOR the salt) or RFC 3826 (boots, time, salt).
std::string make_iv(PrivProtocol protocol, std::string_view key, const PrivacyContext& context) {
    std::string iv;
    if (protocol == PrivProtocol::des) {
        // Octets 8 to 15 of the privacy key are the pre-IV; octets 0 to 7 are the DES key itself.
        // The loop indexes context.parameters up to 7, which is in range only because crypt has
        // checked its length.
        iv.assign(key.substr(k_des_key, k_des_block));
        for (std::size_t i = 0; i < iv.size(); ++i) {
            iv[i] = static_cast<char>(iv[i] ^ context.parameters[i]);
        }
    } else {
        // 4 + 4 + 8 octets make the 16-octet AES IV. Both sides must use the boots and time
        // carried in the message, since a local estimate would give another IV.
        put_be32(iv, context.engine_boots);
        put_be32(iv, context.engine_time);
        iv.append(context.parameters);
    }
    return iv;
}

// The one path for both directions. The checks on key and parameters come first because make_iv
// and run_cipher read from both without checking.
UsmResult<std::string> crypt(PrivProtocol protocol, std::string_view key,
                             const PrivacyContext& context, std::string_view input, bool encrypt) {
    if (key.size() < privacy_key_length(protocol)) {
        return UsmCryptoError(Kind::key_too_short);
    }
    if (context.parameters.size() != k_privacy_parameters_length) {
        return UsmCryptoError(Kind::bad_parameters);
    }
    const EVP_CIPHER* cipher = library().cipher(protocol);
    if (cipher == nullptr) {
        return UsmCryptoError(Kind::cipher_unavailable);
    }
    const std::string iv = make_iv(protocol, key, context);
    // CFB works like a stream cipher: any length is accepted and kept, so AES needs neither
    // padding nor a length check. A longer key is cut to what the cipher reads.
    if (protocol != PrivProtocol::des) {
        return run_cipher(cipher, key.substr(0, privacy_key_length(protocol)), iv, input, encrypt);
    }
    if (!encrypt) {
        // A partial block cannot come from DES-CBC, so it is refused here with its own error
        // rather than as a general failure from run_cipher.
        if (input.size() % k_des_block != 0) {
            return UsmCryptoError(Kind::bad_ciphertext);
        }
        return run_cipher(cipher, key.substr(0, k_des_key), iv, input, false);
    }
    // RFC 3414 8.1.1.2 leaves the padding's value open; the receiver reads the length from BER.
    std::string padded(input);
    // Rounds up to whole blocks: 13 octets become (13 + 7) / 8 * 8 = 16, while 16 stay 16 and gain
    // no extra block.
    padded.resize((input.size() + k_des_block - 1) / k_des_block * k_des_block, '\0');
    return run_cipher(cipher, key.substr(0, k_des_key), iv, padded, true);
}

}  // namespace

std::string UsmCryptoError::message() const {
    switch (m_kind) {
        case Kind::password_too_short:
            return "SNMPv3 password shorter than 8 characters";
        case Kind::key_too_short:
            return "SNMPv3 key too short for the protocol";
        case Kind::bad_parameters:
            return "SNMPv3 privacy parameters are not 8 octets";
        case Kind::bad_ciphertext:
            return "SNMPv3 encrypted PDU length is not a multiple of 8";
        case Kind::cipher_unavailable:
            return "SNMPv3 algorithm not available from libcrypto";
        case Kind::crypto_failure:
            return "SNMPv3 cryptographic operation failed";
    }
    return {};
}

// Searches by auth_protocol_name, so the names are written in one place only. "SHA" gives sha1,
// while "SHA-1", "sha" and an empty name give nullopt. A new enumerator must be added to this list
// as well, or its name is not recognised.
std::optional<AuthProtocol> parse_auth_protocol(std::string_view name) {
    for (auto protocol : {AuthProtocol::md5, AuthProtocol::sha1, AuthProtocol::sha224,
                          AuthProtocol::sha256, AuthProtocol::sha384, AuthProtocol::sha512}) {
        if (auth_protocol_name(protocol) == name) {
            return protocol;
        }
    }
    return std::nullopt;
}

// Works like parse_auth_protocol: "AES" is the 128-bit cipher, and "AES-128" is not a known name.
std::optional<PrivProtocol> parse_priv_protocol(std::string_view name) {
    for (auto protocol : {PrivProtocol::des, PrivProtocol::aes128, PrivProtocol::aes192,
                          PrivProtocol::aes256, PrivProtocol::aes192c, PrivProtocol::aes256c}) {
        if (priv_protocol_name(protocol) == name) {
            return protocol;
        }
    }
    return std::nullopt;
}

// parse_auth_protocol compares against these strings, so changing one also changes which settings
// are accepted.
std::string_view auth_protocol_name(AuthProtocol protocol) {
    switch (protocol) {
        case AuthProtocol::md5:
            return "MD5";
        case AuthProtocol::sha1:
            return "SHA";
        case AuthProtocol::sha224:
            return "SHA-224";
        case AuthProtocol::sha256:
            return "SHA-256";
        case AuthProtocol::sha384:
            return "SHA-384";
        case AuthProtocol::sha512:
            return "SHA-512";
    }
    return {};
}

// As with the authentication names, these are also what parse_priv_protocol accepts.
std::string_view priv_protocol_name(PrivProtocol protocol) {
    switch (protocol) {
        case PrivProtocol::des:
            return "DES";
        case PrivProtocol::aes128:
            return "AES";
        case PrivProtocol::aes192:
            return "AES-192";
        case PrivProtocol::aes256:
            return "AES-256";
        case PrivProtocol::aes192c:
            return "AES-192-C";
        case PrivProtocol::aes256c:
            return "AES-256-C";
    }
    return {};
}

// Must agree with libcrypto's real output sizes: hash, password_to_key and auth_digest size their
// buffers from it and fail with crypto_failure on a mismatch.
std::size_t digest_length(AuthProtocol protocol) {
    switch (protocol) {
        case AuthProtocol::md5:
            return 16;
        case AuthProtocol::sha1:
            return 20;
        case AuthProtocol::sha224:
            return 28;
        case AuthProtocol::sha256:
            return 32;
        case AuthProtocol::sha384:
            return 48;
        case AuthProtocol::sha512:
            return 64;
    }
    return 0;
}

// Each value is smaller than the protocol's digest_length, so the resize in auth_digest only ever
// cuts.
std::size_t mac_length(AuthProtocol protocol) {
    switch (protocol) {
        case AuthProtocol::md5:
        case AuthProtocol::sha1:
            return 12;
        case AuthProtocol::sha224:
            return 16;
        case AuthProtocol::sha256:
            return 24;
        case AuthProtocol::sha384:
            return 32;
        case AuthProtocol::sha512:
            return 48;
    }
    return 0;
}

// crypt refuses a key shorter than this, and privacy_key returns exactly this many octets.
std::size_t privacy_key_length(PrivProtocol protocol) {
    switch (protocol) {
        case PrivProtocol::des:
        case PrivProtocol::aes128:
            return 16;
        case PrivProtocol::aes192:
        case PrivProtocol::aes192c:
            return 24;
        case PrivProtocol::aes256:
        case PrivProtocol::aes256c:
            return 32;
    }
    return 0;
}

UsmResult<std::string> password_to_key(AuthProtocol protocol, std::string_view password) {
    // Besides enforcing the minimum, this keeps an empty password away from the loop below, which
    // would never end with nothing to append.
    if (password.size() < k_min_password_length) {
        return UsmCryptoError(Kind::password_too_short);
    }
    const EVP_MD* md = library().digest(protocol);
    if (md == nullptr) {
        return UsmCryptoError(Kind::cipher_unavailable);
    }
    // Whole repetitions of the password in one block, so that the last, shorter update is a
    // prefix of the block and the stream stays the password repeated.
    std::string block;
    // A block of about 4 KiB keeps the number of update calls small. A 10-character password is
    // appended 410 times and gives 4100 octets.
    while (block.size() < 4096) {
        block.append(password);
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) {
        return UsmCryptoError(Kind::crypto_failure);
    }
    // With that 4100-octet block, 255 full updates cover 1 045 500 octets and a last one takes the
    // remaining 3076.
    for (std::size_t left = k_password_key_input; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        if (EVP_DigestUpdate(ctx.get(), block.data(), n) != 1) {
            return UsmCryptoError(Kind::crypto_failure);
        }
        left -= n;
    }
    std::string key(digest_length(protocol), '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), octets(key), &length) != 1 || length != key.size()) {
        return UsmCryptoError(Kind::crypto_failure);
    }
    // Overwrites the repeated password before the string frees its memory; unlike a plain memset,
    // the compiler may not drop this call.
    OPENSSL_cleanse(block.data(), block.size());
    return key;
}

// An empty engine id is not refused here; the v3 client rejects one during discovery, before it
// localizes anything.
UsmResult<std::string> localize_key(AuthProtocol protocol, std::string_view key,
                                    std::string_view engine_id) {
    return hash(protocol, key, engine_id, key);
}

UsmResult<std::string> privacy_key(PrivProtocol privacy, AuthProtocol auth,
                                   std::string_view localized_key, std::string_view engine_id) {
    const std::size_t needed = privacy_key_length(privacy);
    // No extension is needed here, so aes256 and aes256c give the same key under SHA-256 or
    // longer. Under SHA-1, AES-128 takes the first 16 of 20 octets.
    if (localized_key.size() >= needed) {
        return std::string(localized_key.substr(0, needed));
    }
    // Both extensions are defined on a whole localized key.
    if (privacy == PrivProtocol::des || privacy == PrivProtocol::aes128 ||
        localized_key.size() != digest_length(auth)) {
        return UsmCryptoError(Kind::key_too_short);
    }
    std::string key(localized_key);
    // The longest key (32) is at most twice the shortest hash (MD5's 16), so one round of
    // either extension always suffices; the loops follow the general definitions anyway.
    while (key.size() < needed) {
        switch (privacy) {
            case PrivProtocol::aes192:
            case PrivProtocol::aes256: {
                // Blumenthal: Kul || H(Kul) || H(Kul || H(Kul)) ...: each round hashes all so far.
                auto more = hash(auth, std::string_view(key));
                if (!more) {
                    return more.error();
                }
                key += *more;
                break;
            }
            case PrivProtocol::aes192c:
            case PrivProtocol::aes256c: {
                // Reeder: the last block is taken as a password and localized to the same engine.
                const std::string_view last =
                    std::string_view(key).substr(key.size() - digest_length(auth));
                // The block is at least 16 octets, MD5's length, so this cannot fail with
                // password_too_short.
                auto ku = password_to_key(auth, last);
                if (!ku) {
                    return ku.error();
                }
                auto more = localize_key(auth, *ku, engine_id);
                if (!more) {
                    return more.error();
                }
                key += *more;
                break;
            }
            case PrivProtocol::des:
            case PrivProtocol::aes128:
                return UsmCryptoError(Kind::key_too_short);
        }
    }
    // An extension adds a whole hash, which may be too much: SHA-1 with AES-192 goes from 20 to 40
    // octets and is cut to 24.
    key.resize(needed);
    return key;
}

UsmResult<std::string> auth_digest(AuthProtocol protocol, std::string_view localized_key,
                                   std::string_view message) {
    const EVP_MAC* mac = library().hmac();
    const EVP_MD* md = library().digest(protocol);
    if (mac == nullptr || md == nullptr) {
        return UsmCryptoError(Kind::cipher_unavailable);
    }
    // The const_cast only satisfies the C signature, which takes a non-const pointer although the
    // shared HMAC object is not altered.
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(const_cast<EVP_MAC*>(mac)));
    // A size of 0 makes OpenSSL measure the name with strlen, and the end marker closes the list,
    // which is passed without a count.
    const std::array<OSSL_PARAM, 2> params = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_end()};
    std::string out(digest_length(protocol), '\0');
    std::size_t length = 0;
    if (!ctx ||
        EVP_MAC_init(ctx.get(), octets(localized_key), localized_key.size(), params.data()) != 1 ||
        EVP_MAC_update(ctx.get(), octets(message), message.size()) != 1 ||
        EVP_MAC_final(ctx.get(), octets(out), &length, out.size()) != 1 || length != out.size()) {
        return UsmCryptoError(Kind::crypto_failure);
    }
    // Keeps the leading octets: SHA-1's 20 become 12, SHA-256's 32 become 24.
    out.resize(mac_length(protocol));
    return out;
}

// Comparing the sizes first also keeps CRYPTO_memcmp from reading past the shorter view. It goes
// through all octets instead of stopping at the first difference.
bool digests_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string privacy_parameters(PrivProtocol protocol, std::uint32_t engine_boots,
                               std::uint64_t salt) {
    std::string out;
    if (protocol == PrivProtocol::des) {
        put_be32(out, engine_boots);
        // Only the low half is sent: boots 5 and salt 0x100000002 give 00 00 00 05 00 00 00 02.
        // Under DES, salts that differ only in their upper 32 bits are therefore the same salt.
        put_be32(out, static_cast<std::uint32_t>(salt));
    } else {
        put_be64(out, salt);
    }
    return out;
}

// Boots and time enter only the AES IV; DES uses just the parameters and the key.
UsmResult<std::string> encrypt_scoped_pdu(PrivProtocol protocol, std::string_view key,
                                          const PrivacyContext& context,
                                          std::string_view plaintext) {
    return crypt(protocol, key, context, plaintext, true);
}

UsmResult<std::string> decrypt_scoped_pdu(PrivProtocol protocol, std::string_view key,
                                          const PrivacyContext& context,
                                          std::string_view ciphertext) {
    return crypt(protocol, key, context, ciphertext, false);
}

}  // namespace vantora::snmp
