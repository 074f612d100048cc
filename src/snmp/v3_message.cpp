/*
 * Turns one SNMPv3 request into the octets of a datagram and one datagram into a checked response,
 * under the user-based security model. Both directions borrow the v1/v2c codec for the PDU and
 * build or read the layers around it here: scoped PDU, security parameters, header. Encoding works
 * from the inside out, encrypting first and writing the digest last, since the digest covers the
 * finished message. Decoding goes the other way: structure, then digest, then decryption, then the
 * PDU, and the first failure ends it with a V3Error. Nothing is kept between calls, so ids, engine
 * clock, salt and keys come in with each call, and report_kind sorts a decoded Report for the
 * caller.
 */
#include "snmp/v3_message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace vantora::snmp {

namespace {

// BER identifier octets; 0x30 is SEQUENCE (0x10) with the constructed bit 0x20 set.
constexpr std::uint8_t k_integer = 0x02;
constexpr std::uint8_t k_octet_string = 0x04;
constexpr std::uint8_t k_sequence = 0x30;

// The two threes are unrelated: this one is the msgVersion field, k_usm the msgSecurityModel
// field.
constexpr std::int64_t k_version_3 = 3;
constexpr std::int64_t k_usm = 3;

// Bits of the single msgFlags octet. A request in authPriv carries all three, 0x07; one without
// security carries 0x04.
constexpr std::uint8_t k_flag_auth = 0x01;
constexpr std::uint8_t k_flag_priv = 0x02;
constexpr std::uint8_t k_flag_reportable = 0x04;

// Field bounds from the MIB definitions: SnmpEngineID is at most 32 octets, the user name and
// the context name are SnmpAdminStrings of at most 32, the longest MAC (HMAC-SHA-512) is 48.
constexpr std::size_t k_max_engine_id = 32;
constexpr std::size_t k_max_admin_string = 32;
constexpr std::size_t k_max_auth_parameters = 48;
// Upper bound of the ids, sizes, boots and time alike, so a value that passes fits both
// std::int32_t and std::uint32_t.
constexpr std::int64_t k_max_int32 = 2147483647;

V3Error malformed(std::string what) {
    return V3Error(V3Error::Kind::malformed, std::move(what));
}

// A BER element inside a bounded buffer: every length is checked against what is left, and the
// whole element (identifier, length and contents) is kept so a PDU can be handed on as is.
struct Element {
    std::uint8_t tag = 0;
    // Both views point into the buffer the Reader was given; nothing is copied, so that buffer has
    // to outlive the Element.
    std::string_view contents;
    std::string_view whole;
};

// Walks sibling elements from left to right. To go down a level, a new Reader is opened on an
// element's contents, and empty() at the end of a level tells whether octets are left over.
class Reader {
  public:
    explicit Reader(std::string_view data) : m_data(data) {}
    bool empty() const { return m_pos == m_data.size(); }

    // Returns nothing on truncated or unsupported input and leaves m_pos where it was, so a
    // repeated call fails the same way and empty() stays false.
    std::optional<Element> next() {
        const std::size_t left = m_data.size() - m_pos;
        // The smallest element is an identifier and one length octet, so the two reads below stay
        // inside the buffer.
        if (left < 2) {
            return std::nullopt;
        }
        const auto tag = static_cast<std::uint8_t>(m_data[m_pos]);
        if ((tag & 0x1F) == 0x1F) {
            return std::nullopt;  // SNMP's tags are all single-octet
        }
        std::size_t pos = m_pos + 1;
        const auto first = static_cast<std::uint8_t>(m_data[pos++]);
        std::size_t length = first;
        // Long form: the low seven bits count the length octets that follow. 0x82 0x01 0x2C has
        // count 2 and gives (1 << 8) | 0x2C = 300, while a first octet of 0x2C is itself the
        // length 44.
        if (first >= 0x80) {
            const std::size_t count = first & 0x7F;
            // A datagram is at most 64 KiB: three length octets are plenty, and 0x80 (the
            // indefinite form) is not BER's definite length.
            if (count == 0 || count > 3 || count > m_data.size() - pos) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | static_cast<std::uint8_t>(m_data[pos++]);
            }
        }
        // Compared with what is left rather than as pos + length against the size; pos never
        // passes the end, so the subtraction cannot wrap.
        if (length > m_data.size() - pos) {
            return std::nullopt;
        }
        Element e{tag, m_data.substr(pos, length), m_data.substr(m_pos, pos + length - m_pos)};
        m_pos = pos + length;
        return e;
    }

    // A wrong tag is reported after next() has already stepped over the element, so a Reader
    // cannot be used to try another tag at the same place; callers give up on the first error.
    V3Result<Element> expect(std::uint8_t tag, std::string_view what) {
        auto e = next();
        if (!e) {
            return malformed(fmt::format("{}: missing or truncated", what));
        }
        if (e->tag != tag) {
            return malformed(
                fmt::format("{}: tag 0x{:02X} instead of 0x{:02X}", what, e->tag, tag));
        }
        return *e;
    }

    // `max` is a limit on the contents, not an exact size, and an empty string passes. Fields with
    // a fixed length are checked again by the caller.
    V3Result<std::string_view> octets(std::string_view what, std::size_t max) {
        auto e = expect(k_octet_string, what);
        if (!e) {
            return e.error();
        }
        if (e->contents.size() > max) {
            return malformed(fmt::format("{}: {} octets", what, e->contents.size()));
        }
        return e->contents;
    }

    V3Result<std::int64_t> integer(std::string_view what, std::int64_t min, std::int64_t max) {
        auto e = expect(k_integer, what);
        if (!e) {
            return e.error();
        }
        // Five octets carry every value up to 2^32 - 1 with its sign octet; more is hostile.
        if (e->contents.empty() || e->contents.size() > 5) {
            return malformed(fmt::format("{}: an integer of {} octets", what, e->contents.size()));
        }
        // The first octet is read as signed and sets the sign of the whole: FF is -1, while 00 FF
        // FF FF FF is 4294967295. The later octets are unsigned digits in base 256, so 01 00 gives
        // 1 * 256 + 0 = 256. Five octets cannot overflow 64 bits.
        std::int64_t value = static_cast<std::int8_t>(e->contents[0]);
        for (std::size_t i = 1; i < e->contents.size(); ++i) {
            value = value * 256 + static_cast<std::uint8_t>(e->contents[i]);
        }
        if (value < min || value > max) {
            return malformed(fmt::format("{}: {} is out of range", what, value));
        }
        return value;
    }

  private:
    // The first m_pos octets have been consumed; m_pos moves only past an element that lies wholly
    // inside m_data.
    std::string_view m_data;
    std::size_t m_pos = 0;
};

std::string tlv(std::uint8_t tag, std::string_view contents) {
    std::string out;
    // Six octets leave room for the identifier and up to five length octets, so a single
    // allocation is enough.
    out.reserve(contents.size() + 6);
    put_tlv(out, tag, contents);
    return out;
}

std::string integer(std::int64_t value) {
    return tlv(k_integer, signed_octets(value));
}

// The PDU as the v1/v2c codec encodes it: the codec's message minus its version and community,
// so the bindings are encoded in one place.
V3Result<std::string> encode_pdu(const V3Request& request) {
    Message message;
    message.version = k_version_2c;
    message.pdu_type = request.pdu_type;
    message.request_id = request.request_id;
    for (const auto& oid : request.oids) {
        // Requests name the objects and carry Null as the value of each.
        message.bindings.push_back(VarBind{oid, Null{}});
    }
    auto encoded = encode_message(message);
    if (!encoded) {
        return V3Error(V3Error::Kind::encoding_failed, encoded.error().what());
    }
    Reader outer(*encoded);
    auto whole = outer.expect(k_sequence, "message");
    if (!whole) {
        return whole.error();
    }
    Reader body(whole->contents);
    (void)body.next();  // version
    (void)body.next();  // community
    // A failed next() does not advance, so a failure in either of the two skipped reads shows up
    // again here and is caught by this one check.
    auto pdu = body.next();
    if (!pdu) {
        return V3Error(V3Error::Kind::encoding_failed, "the codec's PDU");
    }
    // Copied, because the view points into `encoded`, which ends with this function.
    return std::string(pdu->whole);
}

// The PDU decoded by the v1/v2c codec, wrapped in a v2c message of an empty community.
V3Result<Message> decode_pdu(std::string_view pdu) {
    // The inverse of encode_pdu: the PDU keeps its own identifier and length, so appending it
    // after a version and a community completes a message body the codec can parse.
    std::string body = integer(k_version_2c) + tlv(k_octet_string, "");
    body.append(pdu);
    auto message = decode_message(tlv(k_sequence, body));
    if (!message) {
        return malformed(fmt::format("PDU: {}", message.error().what()));
    }
    return *message;
}

// Keeps the text but drops the kind of the crypto error. Where the kind matters, as with a bad
// ciphertext in decode_response, it has to be looked at before this call.
V3Error from_crypto(const UsmCryptoError& e) {
    return V3Error(V3Error::Kind::crypto_failure, e.message());
}

bool authenticated(SecurityLevel level) {
    return level != SecurityLevel::no_auth_no_priv;
}

// Views into the text that was parsed: the datagram itself, or the decrypted plaintext, which must
// stay alive as long as this is used.
struct ScopedPdu {
    std::string_view context_engine_id;
    std::string_view context_name;
    std::string_view pdu;
};

// The scoped PDU at the start of `data`. A DES plaintext carries padding after it, so octets
// past its end are allowed where `trailing` says so.
V3Result<ScopedPdu> read_scoped_pdu(std::string_view data, bool trailing) {
    Reader outer(data);
    auto seq = outer.expect(k_sequence, "scoped PDU");
    if (!seq) {
        return seq.error();
    }
    // Only octets behind the sequence are excused by `trailing`. A DES plaintext of 45 octets is
    // padded to 48, and the 3 extra ones end up here. Inside the sequence nothing may follow the
    // PDU in either case.
    if (!trailing && !outer.empty()) {
        return malformed("octets after the scoped PDU");
    }
    Reader r(seq->contents);
    ScopedPdu scoped;
    auto engine = r.octets("contextEngineID", k_max_engine_id);
    if (!engine) {
        return engine.error();
    }
    auto name = r.octets("contextName", k_max_admin_string);
    if (!name) {
        return name.error();
    }
    // Any tag is accepted at this point; decode_response decides which PDU types it takes.
    auto pdu = r.next();
    if (!pdu) {
        return malformed("PDU: missing or truncated");
    }
    if (!r.empty()) {
        return malformed("octets after the PDU");
    }
    scoped.context_engine_id = *engine;
    scoped.context_name = *name;
    scoped.pdu = pdu->whole;
    return scoped;
}

}  // namespace

std::string V3Error::message() const {
    std::string_view text;
    switch (m_kind) {
        case Kind::malformed:
            text = "malformed SNMPv3 message";
            break;
        case Kind::too_large:
            text = "SNMPv3 message larger than the limit";
            break;
        case Kind::wrong_version:
            text = "not an SNMPv3 message";
            break;
        case Kind::wrong_security_model:
            text = "not the user-based security model";
            break;
        case Kind::bad_flags:
            text = "invalid SNMPv3 message flags";
            break;
        case Kind::unauthenticated:
            text = "response below the security level of the request";
            break;
        case Kind::wrong_digest:
            text = "SNMPv3 digest does not match";
            break;
        case Kind::decryption_failed:
            text = "SNMPv3 encrypted PDU does not decrypt";
            break;
        case Kind::unexpected_pdu:
            text = "neither a Response nor a Report";
            break;
        case Kind::encoding_failed:
            text = "SNMPv3 request cannot be encoded";
            break;
        case Kind::crypto_failure:
            text = "SNMPv3 cryptography failed";
            break;
    }
    // The detail is optional and follows the fixed text, as in "not an SNMPv3 message: version 1".
    if (m_detail.empty()) {
        return std::string(text);
    }
    return fmt::format("{}: {}", text, m_detail);
}

// Sets only the two ids and leaves every other field at the default of V3Request, to be encoded
// like any other request.
V3Request discovery_request(std::int32_t msg_id, std::int32_t request_id) {
    V3Request request;
    request.msg_id = msg_id;
    request.request_id = request_id;
    return request;
}

// All checks on the input come before the first octet is built, so the later steps can assume
// bounded fields and present keys. The request is not changed; in particular the salt is not
// advanced, and a caller sending again under the same privacy key has to supply a new one.
V3Result<std::string> encode_request(const V3Request& request, const UsmSecurity& security) {
    if (request.pdu_type != pdu::k_get_request && request.pdu_type != pdu::k_get_next_request) {
        return V3Error(V3Error::Kind::encoding_failed, "only Get and GetNext are sent");
    }
    // The limits mirror those of decode_response. Ids must not be negative, and boots and time are
    // unsigned here but travel as integers of at most 2147483647.
    if (request.max_size < k_min_max_size || request.max_size > k_max_int32 || request.msg_id < 0 ||
        request.request_id < 0 || request.engine_boots > static_cast<std::uint32_t>(k_max_int32) ||
        request.engine_time > static_cast<std::uint32_t>(k_max_int32) ||
        request.engine_id.size() > k_max_engine_id || security.user.size() > k_max_admin_string ||
        request.context_name.size() > k_max_admin_string) {
        return V3Error(V3Error::Kind::encoding_failed, "a field outside its bounds");
    }
    const bool auth = authenticated(security.level);
    const bool priv = security.level == SecurityLevel::auth_priv;
    if ((auth && security.auth_key.empty()) || (priv && security.priv_key.empty())) {
        return V3Error(V3Error::Kind::encoding_failed, "a key is missing for the level");
    }

    auto pdu = encode_pdu(request);
    if (!pdu) {
        return pdu.error();
    }
    // The context engine is the same engine_id that goes into the security parameters below, so
    // the request addresses the authoritative engine's own context.
    std::string scoped = tlv(k_sequence, tlv(k_octet_string, request.engine_id) +
                                             tlv(k_octet_string, request.context_name) + *pdu);
    // Stays empty without privacy and is then sent as an octet string of length zero; the field
    // itself is never left out.
    std::string priv_parameters;
    if (priv) {
        // The same octets go into the cipher here and into the message below, since the receiver
        // needs them, with boots and time, to rebuild the initialisation vector.
        priv_parameters = privacy_parameters(security.priv, request.engine_boots, request.salt);
        auto encrypted = encrypt_scoped_pdu(
            security.priv, security.priv_key,
            PrivacyContext{request.engine_boots, request.engine_time, priv_parameters}, scoped);
        if (!encrypted) {
            return from_crypto(encrypted.error());
        }
        // The ciphertext replaces the plain sequence as an octet string. The receiver tells the
        // two forms apart by the privacy flag and expects the matching tag.
        scoped = tlv(k_octet_string, *encrypted);
    }

    // Asks the engine for a Report when it cannot process the request. Discovery and time
    // re-synchronisation depend on those Reports, and both PDU types allowed above expect an
    // answer.
    std::uint8_t flags = k_flag_reportable;
    if (auth) {
        flags |= k_flag_auth;
    }
    if (priv) {
        flags |= k_flag_priv;
    }
    // The max_size announced here is also the limit this request is held to further down.
    const std::string header =
        tlv(k_sequence, integer(request.msg_id) + integer(request.max_size) +
                            tlv(k_octet_string, std::string(1, static_cast<char>(flags))) +
                            integer(k_usm));

    // The authentication parameters are zeros while the digest is computed; where they sit in
    // the message is counted from the pieces before them.
    const std::size_t mac = auth ? mac_length(security.auth) : 0;
    // The fields ahead of the digest are kept as one piece so that their size can be counted when
    // the digest's place is worked out.
    const std::string usm_head = tlv(k_octet_string, request.engine_id) +
                                 integer(request.engine_boots) + integer(request.engine_time) +
                                 tlv(k_octet_string, security.user);
    // The zeros already have the final length, so writing the digest over them changes no length
    // octet. Without authentication the field is empty.
    const std::string auth_field = tlv(k_octet_string, std::string(mac, '\0'));
    const std::string usm_body = usm_head + auth_field + tlv(k_octet_string, priv_parameters);
    const std::string usm = tlv(k_sequence, usm_body);
    const std::string security_parameters = tlv(k_octet_string, usm);
    const std::string version = integer(k_version_3);
    const std::string body = version + header + security_parameters + scoped;
    std::string message = tlv(k_sequence, body);
    if (message.size() > request.max_size) {
        return V3Error(V3Error::Kind::too_large, fmt::format("{} octets", message.size()));
    }
    if (auth) {
        // Each difference is the identifier and length octets of one wrapper, so the sum walks
        // from the start of the message to the contents of the digest field. With one-octet
        // lengths, a version of 3 octets, a header of 15 and a usm_head of 25 it is 2 + 3 + 15 + 2
        // + 2 + 25 + 2 = 51.
        const std::size_t offset = (message.size() - body.size()) + version.size() + header.size() +
                                   (security_parameters.size() - usm.size()) +
                                   (usm.size() - usm_body.size()) + usm_head.size() +
                                   (auth_field.size() - mac);
        auto digest = auth_digest(security.auth, security.auth_key, message);
        if (!digest) {
            return from_crypto(digest.error());
        }
        // Has to be the last change to the message: any octet altered afterwards would no longer
        // match the digest. The copy relies on auth_digest giving mac_length octets, the room
        // reserved above.
        std::copy(digest->begin(), digest->end(),
                  message.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return message;
}

// `security` describes the request, and the answer is judged against it. The ids, engine and user
// found in the message are returned without being compared to anything; matching them with the
// request is left to the caller.
V3Result<V3Response> decode_response(std::string_view datagram, const UsmSecurity& security,
                                     std::size_t size_limit) {
    if (datagram.size() > size_limit) {
        return V3Error(V3Error::Kind::too_large, fmt::format("{} octets", datagram.size()));
    }
    Reader outer(datagram);
    auto whole = outer.expect(k_sequence, "message");
    if (!whole) {
        return whole.error();
    }
    // What follows the message is ignored, as in the v1/v2c codec; the digest covers the
    // message only.
    const std::string_view message_octets = whole->whole;
    Reader body(whole->contents);
    // Read and judged before the rest because other SNMP versions are laid out differently from
    // here on; a v2c message thus ends as wrong_version instead of as a malformed header.
    auto version = body.integer("msgVersion", 0, k_max_int32);
    if (!version) {
        return version.error();
    }
    if (*version != k_version_3) {
        return V3Error(V3Error::Kind::wrong_version, fmt::format("version {}", *version));
    }

    V3Response response;
    auto header_seq = body.expect(k_sequence, "msgGlobalData");
    if (!header_seq) {
        return header_seq.error();
    }
    Reader header(header_seq->contents);
    auto msg_id = header.integer("msgID", 0, k_max_int32);
    if (!msg_id) {
        return msg_id.error();
    }
    auto max_size = header.integer("msgMaxSize", k_min_max_size, k_max_int32);
    if (!max_size) {
        return max_size.error();
    }
    auto flags_field = header.expect(k_octet_string, "msgFlags");
    if (!flags_field) {
        return flags_field.error();
    }
    if (flags_field->contents.size() != 1) {
        return V3Error(V3Error::Kind::bad_flags,
                       fmt::format("{} octets", flags_field->contents.size()));
    }
    auto model = header.integer("msgSecurityModel", 0, k_max_int32);
    if (!model) {
        return model.error();
    }
    if (!header.empty()) {
        return malformed("octets after msgSecurityModel");
    }
    // Checked before the security parameters are opened, as their contents are defined by the
    // model.
    if (*model != k_usm) {
        return V3Error(V3Error::Kind::wrong_security_model, fmt::format("model {}", *model));
    }
    const auto flags = static_cast<std::uint8_t>(flags_field->contents[0]);
    const bool auth = (flags & k_flag_auth) != 0;
    const bool priv = (flags & k_flag_priv) != 0;
    // The digest is what vouches for an encrypted message, so 0x02 alone is refused while 0x03 is
    // authPriv. The reportable bit and undefined bits are ignored.
    if (priv && !auth) {
        return V3Error(V3Error::Kind::bad_flags, "privacy without authentication");
    }
    response.msg_id = static_cast<std::int32_t>(*msg_id);
    response.max_size = static_cast<std::uint32_t>(*max_size);
    // So far this is only what the flags claim. The digest and decryption steps below return on
    // failure, so a response that reaches the caller has met this level.
    response.level = priv   ? SecurityLevel::auth_priv
                     : auth ? SecurityLevel::auth_no_priv
                            : SecurityLevel::no_auth_no_priv;

    auto sp = body.expect(k_octet_string, "msgSecurityParameters");
    if (!sp) {
        return sp.error();
    }
    // The octet string holds a BER sequence of its own, hence a second Reader for the string and a
    // third for the fields.
    Reader sp_reader(sp->contents);
    auto usm_seq = sp_reader.expect(k_sequence, "UsmSecurityParameters");
    if (!usm_seq) {
        return usm_seq.error();
    }
    if (!sp_reader.empty()) {
        return malformed("octets after UsmSecurityParameters");
    }
    Reader usm(usm_seq->contents);
    auto engine_id = usm.octets("msgAuthoritativeEngineID", k_max_engine_id);
    if (!engine_id) {
        return engine_id.error();
    }
    auto boots = usm.integer("msgAuthoritativeEngineBoots", 0, k_max_int32);
    if (!boots) {
        return boots.error();
    }
    auto time = usm.integer("msgAuthoritativeEngineTime", 0, k_max_int32);
    if (!time) {
        return time.error();
    }
    auto user = usm.octets("msgUserName", k_max_admin_string);
    if (!user) {
        return user.error();
    }
    auto auth_parameters = usm.octets("msgAuthenticationParameters", k_max_auth_parameters);
    if (!auth_parameters) {
        return auth_parameters.error();
    }
    auto priv_parameters = usm.octets("msgPrivacyParameters", k_privacy_parameters_length);
    if (!priv_parameters) {
        return priv_parameters.error();
    }
    if (!usm.empty()) {
        return malformed("octets after msgPrivacyParameters");
    }
    // The tag is not judged yet: a sequence or an octet string is right depending on the privacy
    // flag.
    auto data = body.next();
    if (!data) {
        return malformed("msgData: missing or truncated");
    }
    if (!body.empty()) {
        return malformed("octets after msgData");
    }

    if (auth) {
        // An authenticated answer to a request sent without authentication is refused as well,
        // since there is nothing to check it against.
        if (!authenticated(security.level) || security.auth_key.empty()) {
            return V3Error(V3Error::Kind::wrong_digest, "no key to verify the message with");
        }
        // An exact match is required, so a shortened digest is not accepted as a prefix of the
        // computed one.
        if (auth_parameters->size() != mac_length(security.auth)) {
            return V3Error(V3Error::Kind::wrong_digest,
                           fmt::format("{} octets of digest", auth_parameters->size()));
        }
        // The sender computed the digest with zeros in this field, so they are put back in a copy;
        // the datagram stays as received and still holds the digest to compare with.
        std::string zeroed(message_octets);
        // Both views lie in the same datagram, which makes the pointer difference the field's
        // position in the message, and so in the copy.
        const auto offset =
            static_cast<std::size_t>(auth_parameters->data() - message_octets.data());
        std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(offset), auth_parameters->size(),
                    '\0');
        auto digest = auth_digest(security.auth, security.auth_key, zeroed);
        if (!digest) {
            return from_crypto(digest.error());
        }
        if (!digests_equal(*digest, *auth_parameters)) {
            return V3Error(V3Error::Kind::wrong_digest);
        }
    } else if (!auth_parameters->empty() || !priv_parameters->empty()) {
        // At this level both fields must be empty; contents in either contradict the flags.
        return malformed("security parameters in an unauthenticated message");
    }

    // Declared outside the branch because the views in `scoped` point into it and are still read
    // after the branch ends.
    std::string plaintext;
    // A placeholder error: each branch below assigns a real result or returns before this one is
    // read.
    V3Result<ScopedPdu> scoped = malformed("msgData");
    if (priv) {
        if (security.level != SecurityLevel::auth_priv || security.priv_key.empty()) {
            return V3Error(V3Error::Kind::decryption_failed, "no key to decrypt with");
        }
        if (data->tag != k_octet_string) {
            return malformed("encryptedPDU: not an octet string");
        }
        if (priv_parameters->size() != k_privacy_parameters_length) {
            return V3Error(V3Error::Kind::decryption_failed, "privacy parameters");
        }
        // Boots and time come from the message, not from stored engine state, because the sender
        // encrypted with the values it wrote there.
        auto decrypted =
            decrypt_scoped_pdu(security.priv, security.priv_key,
                               PrivacyContext{static_cast<std::uint32_t>(*boots),
                                              static_cast<std::uint32_t>(*time), *priv_parameters},
                               data->contents);
        if (!decrypted) {
            // Only this kind speaks about the received data; other crypto errors are reported as
            // crypto_failure.
            if (decrypted.error().kind() == UsmCryptoError::Kind::bad_ciphertext) {
                return V3Error(V3Error::Kind::decryption_failed, decrypted.error().message());
            }
            return from_crypto(decrypted.error());
        }
        plaintext = std::move(*decrypted);
        scoped = read_scoped_pdu(plaintext, security.priv == PrivProtocol::des);
        if (!scoped) {
            // A wrong key yields octets that do not decode: that is what a failed decryption
            // looks like.
            return V3Error(V3Error::Kind::decryption_failed, scoped.error().message());
        }
    } else {
        if (data->tag != k_sequence) {
            return malformed("msgData: not a scoped PDU");
        }
        // The whole element is passed, as read_scoped_pdu expects to find the sequence's
        // identifier and length itself.
        scoped = read_scoped_pdu(data->whole, false);
        if (!scoped) {
            return scoped.error();
        }
    }

    const auto pdu_tag = scoped->pdu.empty() ? 0 : static_cast<std::uint8_t>(scoped->pdu[0]);
    if (pdu_tag != pdu::k_response && pdu_tag != pdu::k_report) {
        return V3Error(V3Error::Kind::unexpected_pdu, fmt::format("tag 0x{:02X}", pdu_tag));
    }
    // The comparison needs SecurityLevel's enumerators to be ordered from weakest to strongest. A
    // plain Response to an authPriv request is refused, but a Report may come in lower, since an
    // engine that does not know the user or the engine id has no key to protect it with. The
    // caller can see the difference in response.level.
    if (pdu_tag == pdu::k_response &&
        static_cast<int>(response.level) < static_cast<int>(security.level)) {
        return V3Error(V3Error::Kind::unauthenticated);
    }
    auto pdu = decode_pdu(scoped->pdu);
    if (!pdu) {
        return pdu.error();
    }
    // Everything kept is copied out of the views, so the response does not depend on the datagram
    // or the plaintext.
    response.engine_id = std::string(*engine_id);
    response.engine_boots = static_cast<std::uint32_t>(*boots);
    response.engine_time = static_cast<std::uint32_t>(*time);
    response.user = std::string(*user);
    response.context_engine_id = std::string(scoped->context_engine_id);
    response.context_name = std::string(scoped->context_name);
    response.pdu_type = pdu->pdu_type;
    response.request_id = pdu->request_id;
    response.error_status = pdu->error_status;
    response.error_index = pdu->error_index;
    response.bindings = std::move(pdu->bindings);
    return response;
}

// Looks at the first binding only and does not consider whether the Report was authenticated;
// response.level tells that.
ReportKind report_kind(const V3Response& response) {
    if (response.pdu_type != pdu::k_report) {
        return ReportKind::none;
    }
    if (response.bindings.empty()) {
        return ReportKind::other;
    }
    // usmStats (RFC 3414): 1.3.6.1.6.3.15.1.1.<n>.0
    static const Oid k_usm_stats{1, 3, 6, 1, 6, 3, 15, 1, 1};
    const Oid& oid = response.bindings.front().oid;
    // The size test comes first and keeps the comparison within the OID: nine arcs of prefix, the
    // counter and the instance 0 make eleven. For 1.3.6.1.6.3.15.1.1.2.0 the arc at index 9 is 2,
    // which is not_in_time_window.
    if (oid.size() != k_usm_stats.size() + 2 ||
        !std::equal(k_usm_stats.begin(), k_usm_stats.end(), oid.begin()) || oid.back() != 0) {
        return ReportKind::other;
    }
    switch (oid[k_usm_stats.size()]) {
        case 1:
            return ReportKind::unsupported_security_level;
        case 2:
            return ReportKind::not_in_time_window;
        case 3:
            return ReportKind::unknown_user_name;
        case 4:
            return ReportKind::unknown_engine_id;
        case 5:
            return ReportKind::wrong_digest;
        case 6:
            return ReportKind::decryption_error;
        default:
            return ReportKind::other;
    }
}

// The names are those of the usmStats counters, and the views refer to string literals, so they
// stay valid for the whole run.
std::string_view report_kind_name(ReportKind kind) {
    switch (kind) {
        case ReportKind::none:
            return "none";
        case ReportKind::unsupported_security_level:
            return "usmStatsUnsupportedSecLevels";
        case ReportKind::not_in_time_window:
            return "usmStatsNotInTimeWindows";
        case ReportKind::unknown_user_name:
            return "usmStatsUnknownUserNames";
        case ReportKind::unknown_engine_id:
            return "usmStatsUnknownEngineIDs";
        case ReportKind::wrong_digest:
            return "usmStatsWrongDigests";
        case ReportKind::decryption_error:
            return "usmStatsDecryptionErrors";
        case ReportKind::other:
            return "other";
    }
    // Reached only by a value outside the enumerators, so that every path returns.
    return "other";
}

}  // namespace vantora::snmp
