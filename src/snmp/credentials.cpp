/*
 * Decides which SNMP credential sets apply to a device address, and supplies a default list. A
 * network text is parsed into a prefix with its host bits cleared; a credential set then tests a
 * device against its prefixes by comparing leading bits, octet by octet. IPv4 and IPv6 take the
 * same path once their addresses are turned into octet vectors.
 */
#include "snmp/credentials.hpp"

#include <algorithm>
#include <charconv>

namespace vantora::snmp {

// Matches exactly and in lower case; any other spelling gives no value.
std::optional<CredentialVersion> parse_credential_version(std::string_view name) {
    if (name == "v1") {
        return CredentialVersion::v1;
    }
    if (name == "v2c") {
        return CredentialVersion::v2c;
    }
    if (name == "v3") {
        return CredentialVersion::v3;
    }
    return std::nullopt;
}

std::string_view credential_version_name(CredentialVersion version) {
    switch (version) {
        case CredentialVersion::v1:
            return "v1";
        case CredentialVersion::v2c:
            return "v2c";
        case CredentialVersion::v3:
            return "v3";
    }
    // Reached only by an enum value outside the three named ones.
    return "?";
}

namespace {

// The address's octets in network order.
std::vector<unsigned char> octets(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return {bytes.begin(), bytes.end()};
    }
    const auto bytes = address.to_v6().to_bytes();
    return {bytes.begin(), bytes.end()};
}

bool prefix_equal(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                  unsigned length) {
    // Both vectors must have the same size, which contains() ensures by comparing families first.
    // A length of 20 compares two whole octets and then the top four bits of the third; a length
    // of 0 matches at once.
    for (std::size_t i = 0; i < a.size() && length > 0; ++i) {
        const unsigned bits = std::min(length, 8U);
        const auto mask = static_cast<unsigned char>(0xFF00U >> bits);
        if ((a[i] & mask) != (b[i] & mask)) {
            return false;
        }
        length -= bits;
    }
    return true;
}

}  // namespace

std::optional<NetworkPrefix> NetworkPrefix::parse(std::string_view text) {
    // Without a slash the whole text is the address and the length stays at its full width, so the
    // prefix covers a single host.
    const auto slash = text.find('/');
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
    if (ec) {
        return std::nullopt;
    }
    if (address.is_v6() && address.to_v6().scope_id() != 0) {
        return std::nullopt;  // a zone index names a link of this host, not a network
    }
    const unsigned bits = address.is_v4() ? 32 : 128;
    unsigned length = bits;
    if (slash != std::string_view::npos) {
        const auto digits = text.substr(slash + 1);
        const auto* end = digits.data() + digits.size();
        auto [ptr, err] = std::from_chars(digits.data(), end, length);
        // The whole rest must be digits, so "24x" and an empty length are refused, as is a length
        // beyond the address width.
        if (digits.empty() || digits.size() > 3 || err != std::errc{} || ptr != end ||
            length > bits) {
            return std::nullopt;
        }
    }
    auto bytes = octets(address);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned kept =
            length > i * 8 ? std::min(length - static_cast<unsigned>(i * 8), 8U) : 0U;
        bytes[i] &= static_cast<unsigned char>(0xFF00U >> kept);
    }
    NetworkPrefix prefix;
    prefix.length = length;
    if (address.is_v4()) {
        boost::asio::ip::address_v4::bytes_type v4{};
        std::copy(bytes.begin(), bytes.end(), v4.begin());
        prefix.address = boost::asio::ip::address_v4(v4);
    } else {
        boost::asio::ip::address_v6::bytes_type v6{};
        std::copy(bytes.begin(), bytes.end(), v6.begin());
        prefix.address = boost::asio::ip::address_v6(v6);
    }
    return prefix;
}

bool NetworkPrefix::contains(const boost::asio::ip::address& device) const {
    // An IPv4-mapped IPv6 address counts as IPv6 and does not match an IPv4 prefix.
    if (device.is_v4() != address.is_v4()) {
        return false;
    }
    return prefix_equal(octets(address), octets(device), length);
}

std::string NetworkPrefix::to_string() const {
    return address.to_string() + "/" + std::to_string(length);
}

SecurityLevel CredentialSet::level() const {
    // Privacy without authentication is not a level of SNMPv3, so a privacy setting alone has no
    // effect here.
    if (!auth) {
        return SecurityLevel::no_auth_no_priv;
    }
    return privacy ? SecurityLevel::auth_priv : SecurityLevel::auth_no_priv;
}

bool CredentialSet::applies_to(const boost::asio::ip::address& device) const {
    // An empty network list means no restriction, not no device.
    return networks.empty() || std::any_of(networks.begin(), networks.end(),
                                           [&](const auto& n) { return n.contains(device); });
}

const std::vector<CredentialSet>& default_credentials() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<CredentialSet> sets = [] {
        CredentialSet v1;
        v1.name = "public (SNMPv1)";
        v1.version = CredentialVersion::v1;
        v1.community = "public";
        // Starts as a copy, so both sets share the same community.
        CredentialSet v2c = v1;
        v2c.name = "public (SNMPv2c)";
        v2c.version = CredentialVersion::v2c;
        return std::vector<CredentialSet>{v1, v2c};
    }();
    return sets;
}

}  // namespace vantora::snmp
