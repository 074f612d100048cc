/*
 * Turns SNMP datagrams into Message values and back. Decoding walks down nested elements: a Reader
 * over the datagram yields the outer sequence, a new Reader over its contents yields the header
 * and PDU, and further ones take the binding list and each pair. The elements are views into the
 * caller's buffer, while the values stored in the Message are copies. Framing errors end the
 * decode, but odd value contents survive as RawValue. Encoding goes from the innermost strings
 * outward, because a BER length stands before the contents it counts.
 */
#include "snmp/ber.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace vantora::snmp {

namespace {

namespace tag {
// Whole identifier octets, not bare tag numbers: class and constructed bits are included, so
// SEQUENCE (number 16) is 0x30 with bit 0x20 set.
constexpr std::uint8_t k_boolean = 0x01;
constexpr std::uint8_t k_integer = 0x02;
constexpr std::uint8_t k_octet_string = 0x04;
constexpr std::uint8_t k_null = 0x05;
constexpr std::uint8_t k_oid = 0x06;
constexpr std::uint8_t k_sequence = 0x30;
// From here on the SMI application types, class bits 0x40.
constexpr std::uint8_t k_ip_address = 0x40;
constexpr std::uint8_t k_counter32 = 0x41;
constexpr std::uint8_t k_gauge32 = 0x42;
constexpr std::uint8_t k_time_ticks = 0x43;
constexpr std::uint8_t k_opaque = 0x44;
constexpr std::uint8_t k_counter64 = 0x46;
// Context-class tags that stand in the place of a value in a response binding.
constexpr std::uint8_t k_no_such_object = 0x80;
constexpr std::uint8_t k_no_such_instance = 0x81;
constexpr std::uint8_t k_end_of_mib_view = 0x82;
}  // namespace tag

// Multi-octet tags never occur in SNMP; a few octets are allowed so that such a value can still
// be kept raw, and the limit keeps a hostile run of continuation octets short.
constexpr std::size_t k_max_tag_octets = 6;
// Datagrams are at most 64 KiB, so four length octets are always enough.
constexpr std::size_t k_max_length_octets = 4;

// ---------------------------------------------------------------------------------------------
// Decoding

struct Tlv {
    std::string_view identifier;  // all identifier octets
    std::string_view contents;
    // Needs a non-empty identifier, which Reader::next guarantees by taking at least one octet.
    std::uint8_t first() const { return static_cast<std::uint8_t>(identifier.front()); }
};

using DecodeResult = Result<Tlv, CodecError>;

CodecError fail(std::string what) {
    return CodecError::because(std::move(what));
}

// Reads consecutive elements out of one buffer; every length is checked against what is left.
class Reader {
  public:
    // Keeps only a view, so the buffer must outlive the reader and each Tlv taken from it.
    explicit Reader(std::string_view data) : m_data(data) {}

    // Equality is enough, because next() moves the position only after checking that the element
    // fits.
    bool empty() const { return m_pos == m_data.size(); }
    std::size_t position() const { return m_pos; }

    // Reads tag, length and contents in turn and moves on only when all three fit. On failure the
    // position stays at the start of the bad element, and the message gives that offset within
    // this reader's buffer, not within the datagram.
    DecodeResult next() {
        const std::size_t start = m_pos;
        if (m_pos >= m_data.size()) {
            return fail("요소가 빠짐");
        }
        std::size_t id_len = 1;
        // Low five bits all set mean that the tag number follows in further octets.
        if ((byte(m_pos) & 0x1F) == 0x1F) {
            // high-tag-number form: continuation octets until one without bit 8
            while (true) {
                if (m_pos + id_len >= m_data.size()) {
                    return fail(fmt::format("태그가 잘림 (위치 {})", start));
                }
                // The count includes the first octet, so at most five continuation octets are
                // read.
                if (id_len >= k_max_tag_octets) {
                    return fail(fmt::format("태그가 너무 김 (위치 {})", start));
                }
                const std::uint8_t b = byte(m_pos + id_len);
                ++id_len;
                if ((b & 0x80) == 0) {
                    break;
                }
            }
        }
        std::size_t pos = m_pos + id_len;
        if (pos >= m_data.size()) {
            return fail(fmt::format("길이가 빠짐 (위치 {})", start));
        }
        const std::uint8_t first_length = byte(pos++);
        std::size_t length = 0;
        // Short form: the octet is the length itself, 0 to 127.
        if (first_length < 0x80) {
            length = first_length;
        } else if (first_length == 0x80) {
            return fail(fmt::format("부정 길이 형식은 허용되지 않음 (위치 {})", start));
        } else {
            // Long form: the low seven bits count the length octets that follow, so 82 01 2C means
            // two octets and a length of 300.
            const std::size_t count = first_length & 0x7F;
            if (count > k_max_length_octets) {
                return fail(fmt::format("길이 옥텟이 너무 많음 (위치 {})", start));
            }
            // Compared by subtraction, since pos is at most the size here and the difference
            // cannot wrap. This must come before the loop, which reads without checks of its own.
            if (count > m_data.size() - pos) {
                return fail(fmt::format("길이가 잘림 (위치 {})", start));
            }
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | byte(pos++);
            }
        }
        if (length > m_data.size() - pos) {
            return fail(fmt::format("길이 {}가 남은 {}바이트를 넘음 (위치 {})", length,
                                    m_data.size() - pos, start));
        }
        Tlv tlv{m_data.substr(m_pos, id_len), m_data.substr(pos, length)};
        m_pos = pos + length;
        return tlv;
    }

    // The next element, which must carry `expected` as its (single-octet) tag.
    DecodeResult expect(std::uint8_t expected, std::string_view what) {
        // A wrong tag is still consumed, as next() has already moved past it; the callers here
        // give up on an error and do not retry.
        auto tlv = next();
        if (!tlv) {
            return fail(fmt::format("{}: {}", what, tlv.error().what()));
        }
        if (tlv->identifier.size() != 1 || tlv->first() != expected) {
            return fail(fmt::format("{}: 태그 0x{:02X} 대신 0x{:02X}", what, expected,
                                    static_cast<std::uint8_t>(tlv->identifier.front())));
        }
        return tlv;
    }

  private:
    // The cast matters where char is signed: without it an octet such as 0x82 would widen to a
    // negative number and spoil lengths and masks.
    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(m_data[i]); }

    std::string_view m_data;
    std::size_t m_pos = 0;
};

std::optional<std::int64_t> signed_contents(std::string_view contents) {
    // INTEGER needs at least one octet, and more than eight would not fit the result even if the
    // extra ones were only sign padding.
    if (contents.empty() || contents.size() > 8) {
        return std::nullopt;
    }
    // sign-extend from the first octet
    std::uint64_t value = (static_cast<std::uint8_t>(contents[0]) & 0x80) ? ~std::uint64_t{0} : 0;
    // Each shift pushes out eight bits of the initial fill, so what is left above the contents is
    // the sign. FF 7F starts from all ones and gives -129; 00 80 starts from zero and gives 128.
    for (char c : contents) {
        value = (value << 8) | static_cast<std::uint8_t>(c);
    }
    return static_cast<std::int64_t>(value);
}

// Unsigned types are INTEGER-encoded, so a value with bit 8 set in its first octet should carry
// a leading zero octet; many devices leave it out. Either form is read as a plain unsigned
// big-endian number.
std::optional<std::uint64_t> unsigned_contents(std::string_view contents, unsigned bits) {
    if (contents.empty()) {
        return std::nullopt;
    }
    std::size_t skip = 0;
    // Stops before the last octet, so a lone 00 still reads as zero.
    while (skip + 1 < contents.size() && contents[skip] == 0) {
        ++skip;
    }
    contents.remove_prefix(skip);
    // The width is judged after the zeros are gone: 00 FF FF FF FF fits 32 bits, while 01 00 00 00
    // 00 does not.
    if (contents.size() * 8 > bits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : contents) {
        value = (value << 8) | static_cast<std::uint8_t>(c);
    }
    return value;
}

std::optional<Oid> oid_contents(std::string_view contents) {
    if (contents.empty()) {
        return std::nullopt;
    }
    Oid oid;
    // An octet completes at most one sub-identifier and the first of them yields two components,
    // hence the one extra.
    oid.reserve(contents.size() + 1);
    std::uint64_t sub = 0;
    bool first = true;
    bool pending = false;
    for (char c : contents) {
        const auto b = static_cast<std::uint8_t>(c);
        // Checked before the shift, because the seven top bits would otherwise be lost without
        // notice and a different OID would come out.
        if (sub > (std::numeric_limits<std::uint64_t>::max() >> 7)) {
            return std::nullopt;  // sub-identifier wider than 64 bits
        }
        sub = (sub << 7) | (b & 0x7F);
        pending = (b & 0x80) != 0;
        if (pending) {
            continue;
        }
        if (first) {
            // the first sub-identifier carries the first two arcs: 40 * X + Y, X at most 2
            if (sub < 40) {
                oid.push_back(0);
                oid.push_back(sub);
            } else if (sub < 80) {
                oid.push_back(1);
                oid.push_back(sub - 40);
            } else {
                // With X = 2 the second arc has no upper limit of 39: 81 34 is 180 and gives
                // 2.100.
                oid.push_back(2);
                oid.push_back(sub - 80);
            }
            first = false;
        } else {
            oid.push_back(sub);
        }
        sub = 0;
    }
    if (pending) {
        return std::nullopt;  // last sub-identifier cut off
    }
    return oid;
}

// Copies both views, so the value stays valid after the datagram buffer is gone.
Value raw(const Tlv& tlv) {
    return RawValue{std::string(tlv.identifier), std::string(tlv.contents)};
}

// Cannot fail. A case that finds its contents unfit breaks out of the switch and ends in raw()
// below, so one odd value costs neither its own octets nor the other bindings.
Value decode_value(const Tlv& tlv) {
    // The cases below compare one octet only; a longer tag must not be matched by its first octet.
    if (tlv.identifier.size() != 1) {
        return raw(tlv);
    }
    const std::string_view c = tlv.contents;
    switch (tlv.first()) {
        case tag::k_boolean:
            // Any non-zero octet counts as true, although the encoder writes 0xFF.
            if (c.size() == 1) {
                return Boolean{c[0] != 0};
            }
            break;
        case tag::k_integer:
            if (auto v = signed_contents(c)) {
                return Integer{*v};
            }
            break;
        case tag::k_octet_string:
            return OctetString{std::string(c)};
        case tag::k_null:
            if (c.empty()) {
                return Null{};
            }
            break;
        case tag::k_oid:
            if (auto oid = oid_contents(c)) {
                return ObjectIdentifier{std::move(*oid)};
            }
            break;
        case tag::k_ip_address:
            if (c.size() == 4) {
                IpAddress ip;
                for (std::size_t i = 0; i < 4; ++i) {
                    ip.octets[i] = static_cast<std::uint8_t>(c[i]);
                }
                return ip;
            }
            break;
        case tag::k_counter32:
            // The limit of 32 bits makes the narrowing cast below lossless; a wider number stays
            // raw instead of being cut.
            if (auto v = unsigned_contents(c, 32)) {
                return Counter32{static_cast<std::uint32_t>(*v)};
            }
            break;
        case tag::k_gauge32:
            if (auto v = unsigned_contents(c, 32)) {
                return Gauge32{static_cast<std::uint32_t>(*v)};
            }
            break;
        case tag::k_time_ticks:
            if (auto v = unsigned_contents(c, 32)) {
                return TimeTicks{static_cast<std::uint32_t>(*v)};
            }
            break;
        case tag::k_opaque:
            return Opaque{std::string(c)};
        case tag::k_counter64:
            if (auto v = unsigned_contents(c, 64)) {
                return Counter64{*v};
            }
            break;
        // An exception is its tag; agents send no contents, and any that come carry no meaning.
        case tag::k_no_such_object:
            return NoSuchObject{};
        case tag::k_no_such_instance:
            return NoSuchInstance{};
        case tag::k_end_of_mib_view:
            return EndOfMibView{};
        default:
            break;
    }
    return raw(tlv);
}

// Unlike a binding value, a header field has no raw fallback: a wrong tag or unusable length fails
// the whole message. `what` names the field in the error text.
Result<std::int64_t, CodecError> header_integer(Reader& reader, std::string_view what) {
    auto tlv = reader.expect(tag::k_integer, what);
    if (!tlv) {
        return tlv.error();
    }
    auto value = signed_contents(tlv->contents);
    if (!value) {
        return fail(fmt::format("{}: 정수 길이 {}", what, tlv->contents.size()));
    }
    return *value;
}

// Works on the range 0xA0 to 0xA8, with the v1 Trap tag cut out of the middle.
bool is_supported_pdu(std::uint8_t t) {
    return t >= pdu::k_get_request && t <= pdu::k_report && t != 0xA4;
}

// ---------------------------------------------------------------------------------------------
// Encoding

std::string unsigned_octets(std::uint64_t value) {
    // Writes all eight octets, then strips leading zeros down to one octet at least. Where bit 8
    // of the first remaining octet is set, a zero goes in front so that a reader does not take the
    // number as negative: 127 is 7F, 128 is 00 80, and 0xFFFFFFFF takes five octets.
    std::string octets;
    for (int shift = 56; shift >= 0; shift -= 8) {
        octets.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    std::size_t skip = 0;
    while (skip + 1 < octets.size() && octets[skip] == 0) {
        ++skip;
    }
    octets.erase(0, skip);
    if (static_cast<std::uint8_t>(octets[0]) & 0x80) {
        octets.insert(octets.begin(), '\0');
    }
    return octets;
}

void put_base128(std::string& out, std::uint64_t sub) {
    // 64 bits in groups of seven need at most ten octets.
    char octets[10];
    std::size_t n = 0;
    do {
        octets[n++] = static_cast<char>(sub & 0x7F);
        sub >>= 7;
    } while (sub > 0);
    // The groups were collected lowest first, so they go out in reverse, with the continuation bit
    // on all but the last: 300 becomes 82 2C.
    while (n > 1) {
        out.push_back(static_cast<char>(octets[--n] | 0x80));
    }
    out.push_back(octets[0]);
}

Result<std::string, CodecError> oid_octets(const Oid& oid) {
    // The first two components share one sub-identifier, so both must be present. Under 0 or 1 a
    // second component of 40 or more would read back as another pair: 0.40 and 1.0 both give 40.
    // The last test keeps the sum from wrapping, as the first component adds at most 80.
    if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40) ||
        oid[1] > std::numeric_limits<std::uint64_t>::max() - 80) {
        std::string text;
        for (auto c : oid) {
            text += fmt::format(".{}", c);
        }
        return fail(fmt::format("BER로 나타낼 수 없는 OID: {}", text));
    }
    std::string out;
    put_base128(out, oid[0] * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i) {
        put_base128(out, oid[i]);
    }
    return out;
}

Result<void, CodecError> put_value(std::string& out, const Value& value) {
    // Has one overload for each alternative of Value, so a new value type does not compile until
    // its encoding is added here. All of them append to the caller's string.
    struct Visitor {
        std::string& out;
        Result<void, CodecError> operator()(const Boolean& v) {
            // The explicit length is needed for false: a view made from the plain literal would
            // stop at the zero octet and be empty.
            put_tlv(out, tag::k_boolean, v.value ? "\xFF" : std::string_view("\0", 1));
            return {};
        }
        Result<void, CodecError> operator()(const Integer& v) {
            put_tlv(out, tag::k_integer, signed_octets(v.value));
            return {};
        }
        Result<void, CodecError> operator()(const OctetString& v) {
            put_tlv(out, tag::k_octet_string, v.octets);
            return {};
        }
        Result<void, CodecError> operator()(const Null&) {
            put_tlv(out, tag::k_null, {});
            return {};
        }
        Result<void, CodecError> operator()(const ObjectIdentifier& v) {
            // The one typed value that can fail to encode; nothing has been appended yet when it
            // does.
            auto octets = oid_octets(v.components);
            if (!octets) {
                return octets.error();
            }
            put_tlv(out, tag::k_oid, *octets);
            return {};
        }
        Result<void, CodecError> operator()(const IpAddress& v) {
            put_tlv(out, tag::k_ip_address,
                    std::string_view(reinterpret_cast<const char*>(v.octets.data()), 4));
            return {};
        }
        Result<void, CodecError> operator()(const Counter32& v) {
            put_tlv(out, tag::k_counter32, unsigned_octets(v.value));
            return {};
        }
        Result<void, CodecError> operator()(const Gauge32& v) {
            put_tlv(out, tag::k_gauge32, unsigned_octets(v.value));
            return {};
        }
        Result<void, CodecError> operator()(const TimeTicks& v) {
            put_tlv(out, tag::k_time_ticks, unsigned_octets(v.value));
            return {};
        }
        Result<void, CodecError> operator()(const Opaque& v) {
            put_tlv(out, tag::k_opaque, v.octets);
            return {};
        }
        Result<void, CodecError> operator()(const Counter64& v) {
            put_tlv(out, tag::k_counter64, unsigned_octets(v.value));
            return {};
        }
        Result<void, CodecError> operator()(const EndOfMibView&) {
            put_tlv(out, tag::k_end_of_mib_view, {});
            return {};
        }
        Result<void, CodecError> operator()(const NoSuchObject&) {
            put_tlv(out, tag::k_no_such_object, {});
            return {};
        }
        Result<void, CodecError> operator()(const NoSuchInstance&) {
            put_tlv(out, tag::k_no_such_instance, {});
            return {};
        }
        Result<void, CodecError> operator()(const RawValue& v) {
            // Without a tag the length octet would be read as one, and the rest of the binding
            // would shift.
            if (v.identifier.empty()) {
                return fail("태그 없는 값");
            }
            out.append(v.identifier);
            // The length is written anew in its shortest form, so it may differ from the received
            // one, though tag and contents do not.
            put_length(out, v.contents.size());
            out.append(v.contents);
            return {};
        }
    };
    return std::visit(Visitor{out}, value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The BER writers the SNMPv3 header shares with the message encoder

void put_length(std::string& out, std::size_t length) {
    // Lengths below 128 take one octet. Above that comes 0x80 plus the number of length octets,
    // then the length with its high octet first: 200 is 81 C8 and 300 is 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
        return;
    }
    char octets[sizeof(std::size_t)];
    std::size_t n = 0;
    while (length > 0) {
        octets[n++] = static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    out.push_back(static_cast<char>(0x80 | n));
    while (n > 0) {
        out.push_back(octets[--n]);
    }
}

void put_tlv(std::string& out, std::uint8_t t, std::string_view contents) {
    out.push_back(static_cast<char>(t));
    put_length(out, contents.size());
    out.append(contents);
}

std::string signed_octets(std::int64_t value) {
    std::string octets;
    // Shifting the unsigned form keeps the two's-complement bits and avoids shifting a negative
    // number.
    auto v = static_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) {
        octets.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    // Drop leading octets that only repeat the sign.
    std::size_t skip = 0;
    // An octet may go only if the next one still shows the same sign. 128 keeps its zero as 00 80,
    // -128 shrinks to 80, and -1 ends as a single FF because the last octet is never dropped.
    while (skip + 1 < octets.size()) {
        const auto a = static_cast<std::uint8_t>(octets[skip]);
        const auto b = static_cast<std::uint8_t>(octets[skip + 1]);
        if ((a == 0x00 && (b & 0x80) == 0) || (a == 0xFF && (b & 0x80) != 0)) {
            ++skip;
        } else {
            break;
        }
    }
    return octets.substr(skip);
}

// Declared beside CodecError so that argument-dependent lookup can find it from the result type.
void throw_exception_from_error(const CodecError& e, const boost::source_location&) {
    throw std::runtime_error(e.what());
}

bool is_exception(const Value& value) {
    // Looks only at the alternative held. A RawValue is not an exception, whatever tag it carries.
    return std::holds_alternative<EndOfMibView>(value) ||
           std::holds_alternative<NoSuchObject>(value) ||
           std::holds_alternative<NoSuchInstance>(value);
}

Result<std::string, CodecError> encode_message(const Message& message) {
    // Stays empty for a message without bindings, which still gets a binding list of length zero.
    std::string bindings;
    for (const auto& binding : message.bindings) {
        // A bad OID in any binding, as name or as value, abandons the whole message; no partial
        // encoding is returned.
        auto name = oid_octets(binding.oid);
        if (!name) {
            return name.error();
        }
        std::string pair;
        put_tlv(pair, tag::k_oid, *name);
        if (auto put = put_value(pair, binding.value); !put) {
            return put.error();
        }
        put_tlv(bindings, tag::k_sequence, pair);
    }
    std::string pdu;
    // The order of these writes is the wire order that decode_message expects.
    put_tlv(pdu, tag::k_integer, signed_octets(message.request_id));
    put_tlv(pdu, tag::k_integer, signed_octets(message.error_status));
    put_tlv(pdu, tag::k_integer, signed_octets(message.error_index));
    put_tlv(pdu, tag::k_sequence, bindings);

    std::string body;
    put_tlv(body, tag::k_integer, signed_octets(message.version));
    put_tlv(body, tag::k_octet_string, message.community);
    // The PDU tag is written as given, without the check that decoding applies to it.
    put_tlv(body, message.pdu_type, pdu);

    std::string out;
    // Room for the tag and up to five length octets around the body.
    out.reserve(body.size() + 6);
    put_tlv(out, tag::k_sequence, body);
    return out;
}

Result<Message, CodecError> decode_message(std::string_view datagram) {
    Reader outer(datagram);
    // Only this outer reader is not tested for leftovers; those inside it must end exactly.
    auto whole = outer.expect(tag::k_sequence, "메시지");
    if (!whole) {
        return whole.error();
    }
    Reader body(whole->contents);
    Message message;
    // The number is stored as read and not compared with the known versions. An SNMPv3 message
    // fails at the next step, because a sequence stands where the community should be.
    if (auto v = header_integer(body, "버전")) {
        message.version = *v;
    } else {
        return v.error();
    }
    auto community = body.expect(tag::k_octet_string, "커뮤니티");
    if (!community) {
        return community.error();
    }
    message.community = std::string(community->contents);

    // Taken with next() rather than expect(), since several tags are valid here.
    auto pdu_tlv = body.next();
    if (!pdu_tlv) {
        return fail(fmt::format("PDU: {}", pdu_tlv.error().what()));
    }
    if (pdu_tlv->identifier.size() != 1 || !is_supported_pdu(pdu_tlv->first())) {
        return fail(fmt::format("지원하지 않는 PDU 태그 0x{:02X}",
                                static_cast<std::uint8_t>(pdu_tlv->identifier.front())));
    }
    if (!body.empty()) {
        return fail("메시지 끝에 남는 데이터");
    }
    message.pdu_type = pdu_tlv->first();

    Reader pdu_reader(pdu_tlv->contents);
    // Fills the three integers in wire order. In a GetBulk request the second and third positions
    // carry non-repeaters and max-repetitions, which thus land in error_status and error_index.
    for (auto [field, what] :
         {std::pair{&message.request_id, "요청 ID"}, std::pair{&message.error_status, "오류 상태"},
          std::pair{&message.error_index, "오류 색인"}}) {
        auto v = header_integer(pdu_reader, what);
        if (!v) {
            return v.error();
        }
        *field = *v;
    }
    auto list = pdu_reader.expect(tag::k_sequence, "바인딩 목록");
    if (!list) {
        return list.error();
    }
    if (!pdu_reader.empty()) {
        return fail("PDU 끝에 남는 데이터");
    }

    Reader bindings(list->contents);
    // An empty list is valid and leaves the message without bindings.
    while (!bindings.empty()) {
        auto pair = bindings.expect(tag::k_sequence, "바인딩");
        if (!pair) {
            return pair.error();
        }
        Reader fields(pair->contents);
        auto name = fields.expect(tag::k_oid, "바인딩 이름");
        if (!name) {
            return name.error();
        }
        // A name has no raw form to fall back on, so a malformed OID here fails the message, while
        // the same octets as a value would be kept.
        auto oid = oid_contents(name->contents);
        if (!oid) {
            return fail("바인딩 이름: 잘못된 OID");
        }
        auto value = fields.next();
        if (!value) {
            return fail(fmt::format("바인딩 값: {}", value.error().what()));
        }
        if (!fields.empty()) {
            return fail("바인딩 끝에 남는 데이터");
        }
        // Bindings keep their order and any duplicate names, so a response can be matched to its
        // request by position.
        message.bindings.push_back(VarBind{std::move(*oid), decode_value(*value)});
    }
    return message;
}

}  // namespace vantora::snmp
