#pragma once
// The SNMPv1/v2c message codec (BER): messages with one of the eight PDUs that share the
// request-id / error-status / error-index / bindings layout, and every value type a device
// can put into a binding. Pure functions on byte strings, no state.
//
// Decoding is strict about framing (every length must fit inside its parent, every constructed
// element must be filled exactly) and tolerant about values: a value whose tag is unknown, or
// whose contents do not fit its type, is kept as a `RawValue` instead of failing the message.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/result.hpp"

namespace vantora::snmp {

using Oid = std::vector<std::uint64_t>;

struct Boolean {
    bool value = false;
    friend bool operator==(const Boolean&, const Boolean&) = default;
};
struct Integer {
    std::int64_t value = 0;
    friend bool operator==(const Integer&, const Integer&) = default;
};
struct OctetString {
    std::string octets;
    friend bool operator==(const OctetString&, const OctetString&) = default;
};
struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
struct ObjectIdentifier {
    Oid components;
    friend bool operator==(const ObjectIdentifier&, const ObjectIdentifier&) = default;
};
struct IpAddress {
    std::array<std::uint8_t, 4> octets{};
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};
struct Counter32 {
    std::uint32_t value = 0;
    friend bool operator==(const Counter32&, const Counter32&) = default;
};
/// Gauge32 and Unsigned32 share tag 0x42.
struct Gauge32 {
    std::uint32_t value = 0;
    friend bool operator==(const Gauge32&, const Gauge32&) = default;
};
struct TimeTicks {
    std::uint32_t value = 0;
    friend bool operator==(const TimeTicks&, const TimeTicks&) = default;
};
struct Opaque {
    std::string octets;
    friend bool operator==(const Opaque&, const Opaque&) = default;
};
struct Counter64 {
    std::uint64_t value = 0;
    friend bool operator==(const Counter64&, const Counter64&) = default;
};
struct EndOfMibView {
    friend bool operator==(const EndOfMibView&, const EndOfMibView&) = default;
};
struct NoSuchObject {
    friend bool operator==(const NoSuchObject&, const NoSuchObject&) = default;
};
struct NoSuchInstance {
    friend bool operator==(const NoSuchInstance&, const NoSuchInstance&) = default;
};
/// A value the codec does not interpret: its identifier octets (the tag, one or more octets)
/// and its contents, exactly as received.
struct RawValue {
    std::string identifier;
    std::string contents;
    friend bool operator==(const RawValue&, const RawValue&) = default;
};

using Value = std::variant<Boolean, Integer, OctetString, Null, ObjectIdentifier, IpAddress,
                           Counter32, Gauge32, TimeTicks, Opaque, Counter64, EndOfMibView,
                           NoSuchObject, NoSuchInstance, RawValue>;

/// True for endOfMibView, noSuchObject and noSuchInstance.
bool is_exception(const Value& value);

struct VarBind {
    Oid oid;
    Value value;
    friend bool operator==(const VarBind&, const VarBind&) = default;
};

namespace pdu {
inline constexpr std::uint8_t k_get_request = 0xA0;
inline constexpr std::uint8_t k_get_next_request = 0xA1;
inline constexpr std::uint8_t k_response = 0xA2;
inline constexpr std::uint8_t k_set_request = 0xA3;
// 0xA4 is the SNMPv1 Trap, whose layout differs; the codec does not handle it.
inline constexpr std::uint8_t k_get_bulk_request = 0xA5;
inline constexpr std::uint8_t k_inform_request = 0xA6;
inline constexpr std::uint8_t k_trap_v2 = 0xA7;
inline constexpr std::uint8_t k_report = 0xA8;
}  // namespace pdu

/// Message version field values.
inline constexpr std::int64_t k_version_1 = 0;
inline constexpr std::int64_t k_version_2c = 1;

struct Message {
    std::int64_t version = k_version_1;
    std::string community;
    std::uint8_t pdu_type = pdu::k_get_request;
    std::int64_t request_id = 0;
    std::int64_t error_status = 0;
    std::int64_t error_index = 0;
    std::vector<VarBind> bindings;
    friend bool operator==(const Message&, const Message&) = default;
};

/// Why a datagram did not decode, or a message could not be encoded.
class CodecError {
  public:
    // No constructor from a text: Result<std::string, CodecError> must not be able to take a
    // string for either side.
    CodecError() = default;
    static CodecError because(std::string text) {
        CodecError e;
        e.m_what = std::move(text);
        return e;
    }
    const std::string& what() const { return m_what; }
    friend bool operator==(const CodecError&, const CodecError&) = default;

  private:
    std::string m_what;
};
[[noreturn]] void throw_exception_from_error(const CodecError& e, const boost::source_location&);

/// Encodes a message. Fails only for an OID that BER cannot carry (fewer than two components,
/// a first component above 2, a second above 39 under 0 or 1, or a first pair that overflows).
Result<std::string, CodecError> encode_message(const Message& message);

/// BER writers: a definite length, a whole TLV appended to `out`, and the contents octets of an
/// INTEGER in its shortest two's-complement form.
void put_length(std::string& out, std::size_t length);
void put_tlv(std::string& out, std::uint8_t tag, std::string_view contents);
std::string signed_octets(std::int64_t value);

/// Decodes one datagram. Octets after the end of the message are ignored.
Result<Message, CodecError> decode_message(std::string_view datagram);

}  // namespace vantora::snmp
