/*
 * Turns OID|type|value text into a table sorted by OID with one binding for each, and looks
 * bindings up in it by binary search. Loading reads a whole file and passes it to the parser,
 * which splits each line and converts its fields through small helpers. The helpers report failure
 * as an empty result, and the parser turns that into an error with the line number. Sorting and
 * removing duplicates must be finished before the table is handed out, since both lookups depend
 * on that order.
 */
#include "printer_mib.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace vantora::bench {

namespace {

// Succeeds only if the whole text is one number that fits T. Empty text, "12x", a leading space
// and a plus sign all fail, and a minus sign is accepted only for signed types.
template <class T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned byte = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        // The end is checked as well because from_chars stops without an error after the first
        // digit of a pair such as "1g".
        if (ec != std::errc() || end != text.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

std::optional<snmp::Value> parse_value(std::string_view type, std::string_view text) {
    if (type == "2") {
        std::int64_t v = 0;
        return parse_number(text, v) ? std::optional<snmp::Value>(snmp::Integer{v}) : std::nullopt;
    }
    if (type == "4") {
        return snmp::OctetString{std::string(text)};
    }
    if (type == "4x") {
        auto octets = from_hex(text);
        return octets ? std::optional<snmp::Value>(snmp::OctetString{*octets}) : std::nullopt;
    }
    if (type == "5") {
        return snmp::Null{};
    }
    if (type == "6") {
        auto oid = parse_oid(text);
        // Covers text that is not an OID too, as parse_oid returns an empty one for it. Two
        // components are the minimum because BER packs the first two into one number.
        return oid.size() >= 2 ? std::optional<snmp::Value>(snmp::ObjectIdentifier{oid})
                               : std::nullopt;
    }
    if (type == "64") {
        auto oid = parse_oid(text);
        if (oid.size() != 4 || std::ranges::any_of(oid, [](auto c) { return c > 255; })) {
            return std::nullopt;
        }
        snmp::IpAddress a;
        std::ranges::transform(oid, a.octets.begin(),
                               [](auto c) { return static_cast<std::uint8_t>(c); });
        return a;
    }
    std::uint64_t v = 0;
    if (!parse_number(text, v)) {
        return std::nullopt;
    }
    // v32 is cut off for larger numbers, so it is used only together with this flag. 4294967296 is
    // refused as type 65 but accepted as type 70.
    const bool fits32 = v <= 0xFFFFFFFFu;
    const auto v32 = static_cast<std::uint32_t>(v);
    if (type == "65" && fits32) {
        return snmp::Counter32{v32};
    }
    if (type == "66" && fits32) {
        return snmp::Gauge32{v32};
    }
    if (type == "67" && fits32) {
        return snmp::TimeTicks{v32};
    }
    if (type == "70") {
        return snmp::Counter64{v};
    }
    return std::nullopt;
}

}  // namespace

snmp::Oid parse_oid(std::string_view text) {
    if (text.starts_with('.')) {
        text.remove_prefix(1);
    }
    snmp::Oid oid;
    while (!text.empty()) {
        const auto dot = text.find('.');
        std::uint64_t c = 0;
        if (!parse_number(text.substr(0, dot), c)) {
            return {};
        }
        oid.push_back(c);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        // A dot with nothing after it would otherwise end the loop as if the text were complete,
        // so "1.3." is rejected here. "1..3" already fails as an empty number.
        if (dot != std::string_view::npos && text.empty()) {
            return {};
        }
    }
    return oid;
}

Result<PrinterMib, std::string> PrinterMib::parse(std::string_view text) {
    PrinterMib mib;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        ++line_number;
        // Without this, a file with CRLF line ends would keep the carriage return in its strings
        // and fail on its numbers.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const auto bar1 = line.find('|');
        // Only the first two bars separate fields, so a value may contain more: "1.3.6|4|a|b" has
        // the value "a|b". A missing first bar carries over into bar2, and one test covers both.
        const auto bar2 = bar1 == std::string_view::npos ? bar1 : line.find('|', bar1 + 1);
        if (bar2 == std::string_view::npos) {
            return fmt::format("line {}: not OID|type|value", line_number);
        }
        auto oid = parse_oid(line.substr(0, bar1));
        auto value = parse_value(line.substr(bar1 + 1, bar2 - bar1 - 1), line.substr(bar2 + 1));
        if (oid.size() < 2 || !value) {
            return fmt::format("line {}: bad OID, type or value", line_number);
        }
        mib.m_bindings.push_back(snmp::VarBind{std::move(oid), std::move(*value)});
    }
    // The sort must be stable: bindings with equal OIDs stay in file order, which is how the loop
    // below knows the later one.
    std::ranges::stable_sort(mib.m_bindings, {}, &snmp::VarBind::oid);
    // A later line for the same OID wins, as when a recording is patched by appending.
    std::vector<snmp::VarBind> unique;
    for (auto& b : mib.m_bindings) {
        if (!unique.empty() && unique.back().oid == b.oid) {
            unique.back() = std::move(b);
        } else {
            unique.push_back(std::move(b));
        }
    }
    mib.m_bindings = std::move(unique);
    return mib;
}

Result<PrinterMib, std::string> PrinterMib::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return fmt::format("cannot open {}", file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto mib = parse(text.str());
    if (!mib) {
        return fmt::format("{}: {}", file.string(), mib.error());
    }
    return mib;
}

const snmp::VarBind* PrinterMib::get(const snmp::Oid& oid) const {
    auto it = std::ranges::lower_bound(m_bindings, oid, {}, &snmp::VarBind::oid);
    return it != m_bindings.end() && it->oid == oid ? &*it : nullptr;
}

// The OID need not be in the table. With .1.3.1 and .1.3.5 stored, .1.3 leads to .1.3.1, both
// .1.3.1 and .1.3.2 lead to .1.3.5, and .1.3.5 gives nullptr, which ends a walk.
const snmp::VarBind* PrinterMib::next(const snmp::Oid& oid) const {
    auto it = std::ranges::upper_bound(m_bindings, oid, {}, &snmp::VarBind::oid);
    return it != m_bindings.end() ? &*it : nullptr;
}

}  // namespace vantora::bench
