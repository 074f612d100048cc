/*
 * Turns decoded SNMP values and OIDs into text, with no state kept between calls. `value_text` is
 * the entry point that knows the OID; it settles one special case and leaves the rest to
 * `render_value`, which picks the format by the value's type. Octets that are not plain text end
 * up in `hex_octets` on either path.
 */
#include "snmp/render.hpp"

#include <fmt/format.h>

namespace vantora::snmp {

namespace {

// Compared as text, so callers must pass the OID with its leading dot, the form `oid_text`
// produces.
constexpr std::string_view k_interface1_phys_address = ".1.3.6.1.2.1.2.2.1.6.1";

// Accepts printable ASCII plus tab, line feed and carriage return. One other octet, such as a
// trailing NUL or a byte of a UTF-8 letter, sends the whole string to hex. Empty input counts as
// text.
bool is_text(std::string_view octets) {
    for (char c : octets) {
        const auto b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string oid_text(const Oid& oid) {
    if (oid.empty()) {
        return ".";
    }
    std::string text;
    // A guess of a dot and three digits per component; longer numbers just make the string grow.
    text.reserve(oid.size() * 4);
    for (auto component : oid) {
        text.push_back('.');
        fmt::format_to(std::back_inserter(text), "{}", component);
    }
    return text;
}

std::string hex_octets(std::string_view octets) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    std::string text;
    // Without this return the size below would be 0 * 3 - 1, which wraps to a huge unsigned
    // number.
    if (octets.empty()) {
        return text;
    }
    // Two digits per octet and a dash between neighbours: 6 octets need 17 characters.
    text.reserve(octets.size() * 3 - 1);
    for (std::size_t i = 0; i < octets.size(); ++i) {
        // Where char is signed, an octet from 0x80 up would be negative and index outside the
        // digit table.
        const auto b = static_cast<unsigned char>(octets[i]);
        if (i > 0) {
            text.push_back('-');
        }
        text.push_back(k_digits[b >> 4]);
        text.push_back(k_digits[b & 0x0F]);
    }
    return text;
}

std::string render_value(const Value& value) {
    // std::visit needs a call that fits each alternative of Value, so a newly added type does not
    // compile until it is handled here.
    struct Visitor {
        std::string operator()(const Boolean& v) const { return v.value ? "true" : "false"; }
        std::string operator()(const Integer& v) const { return fmt::format("{}", v.value); }
        std::string operator()(const OctetString& v) const {
            return is_text(v.octets) ? v.octets : hex_octets(v.octets);
        }
        // Gives the same empty text as an OCTET STRING of no octets.
        std::string operator()(const Null&) const { return {}; }
        std::string operator()(const ObjectIdentifier& v) const { return oid_text(v.components); }
        std::string operator()(const IpAddress& v) const {
            return fmt::format("{}.{}.{}.{}", v.octets[0], v.octets[1], v.octets[2], v.octets[3]);
        }
        std::string operator()(const Counter32& v) const {
            return fmt::format("COUNTER32: {}", v.value);
        }
        // Gauge32 and Unsigned32 are the same type on the wire; the text uses the second name.
        std::string operator()(const Gauge32& v) const {
            return fmt::format("UNSIGNED32: {}", v.value);
        }
        std::string operator()(const TimeTicks& v) const {
            return fmt::format("TIMETICKS: {}", v.value);
        }
        std::string operator()(const Opaque& v) const {
            std::string text = "OPAQUE: [";
            for (std::size_t i = 0; i < v.octets.size(); ++i) {
                if (i > 0) {
                    text += ", ";
                }
                // The inner cast keeps 0xFF at 255 where char is signed; the outer one makes it
                // print as a number.
                fmt::format_to(std::back_inserter(text), "{}",
                               static_cast<unsigned>(static_cast<unsigned char>(v.octets[i])));
            }
            text += "]";
            return text;
        }
        std::string operator()(const Counter64& v) const {
            return fmt::format("COUNTER64: {}", v.value);
        }
        std::string operator()(const EndOfMibView&) const { return "END OF MIB VIEW"; }
        std::string operator()(const NoSuchObject&) const { return "NO SUCH OBJECT"; }
        std::string operator()(const NoSuchInstance&) const { return "NO SUCH INSTANCE"; }
        std::string operator()(const RawValue& v) const { return hex_octets(v.contents); }
    };
    return std::visit(Visitor{}, value);
}

std::string value_text(std::string_view oid, const Value& value) {
    if (oid == k_interface1_phys_address) {
        // The six octets 41 to 46 (hex) would otherwise come out as "ABCDEF" instead of
        // "41-42-43-44-45-46". Other types, such as NoSuchInstance, fall through to the usual
        // text.
        if (const auto* octets = std::get_if<OctetString>(&value)) {
            return hex_octets(octets->octets);
        }
    }
    return render_value(value);
}

}  // namespace vantora::snmp
