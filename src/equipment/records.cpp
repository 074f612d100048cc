/*
 * Turns the text of the server's equipment list into typed records, and the OID list of a split
 * record into bare OIDs. Both parsers cut text with split, whose pieces are views into its
 * argument, so that text must outlive them; what they return is copied into std::string. A
 * malformed item is skipped without an error and parsing goes on with the next. Choosing a local
 * address is separate from the parsing and compares text, not numeric addresses.
 */
#include "equipment/records.hpp"

#include <algorithm>

#include "text/white_space.hpp"

namespace vantora::equipment {

using text::trim_unicode_whitespace;

namespace {

// Splits at every occurrence of `separator`, left to right, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // Skips the whole separator, so matches never overlap. An empty separator would never
        // advance and loop forever; text ending in a separator yields a last empty piece.
        start = at + separator.size();
    }
}

}  // namespace

std::vector<EquipmentRecord> parse_equipment_list(std::string_view body) {
    std::vector<EquipmentRecord> records;
    for (auto raw : split(body, "!@#")) {
        const auto record = trim_unicode_whitespace(raw);
        if (record.empty()) {
            continue;
        }
        if (record.find("!!!") != std::string_view::npos) {
            const auto parts = split(record, "!!!");
            if (parts.size() != 2) {
                continue;
            }
            const auto pieces = split(parts[1], ":");
            if (pieces.size() != 2) {
                continue;
            }
            records.emplace_back(
                UriRecord{std::string(parts[0]), std::string(pieces[0]), std::string(pieces[1])});
        } else if (record.find("$$$") != std::string_view::npos) {
            const auto parts = split(record, "$$$");
            if (parts.size() != 2) {
                continue;
            }
            records.emplace_back(SplitRecord{std::string(parts[0]), std::string(parts[1])});
        } else {
            records.emplace_back(WalkRecord{std::string(record)});
        }
    }
    return records;
}

std::vector<std::string> parse_oid_list(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    // Escapes and braces go first, wherever they stand, so {\"a\":\"1.3\"} becomes "a":"1.3" and
    // splits cleanly. Quotes stay until the OID is isolated below.
    for (char c : text) {
        if (c != '\\' && c != '{' && c != '}') {
            cleaned.push_back(c);
        }
    }
    std::vector<std::string> oids;
    for (auto item : split(cleaned, ",")) {
        const auto pieces = split(item, ":");
        if (pieces.size() != 2) {
            continue;
        }
        auto oid = trim_unicode_whitespace(pieces[1]);
        while (!oid.empty() && oid.front() == '"') {
            oid.remove_prefix(1);
        }
        while (!oid.empty() && oid.back() == '"') {
            oid.remove_suffix(1);
        }
        if (!oid.empty()) {
            oids.emplace_back(oid);
        }
    }
    return oids;
}

std::string pick_local_address(std::string_view device_address,
                               const std::vector<std::string>& local_addresses) {
    const auto dot = device_address.find('.');
    if (dot == std::string_view::npos) {
        return std::string(device_address);
    }
    const auto prefix = device_address.substr(0, dot + 1);
    const auto match =
        std::find_if(local_addresses.begin(), local_addresses.end(),
                     [&](const std::string& local) { return local.starts_with(prefix); });
    return match != local_addresses.end() ? *match : std::string(device_address);
}

}  // namespace vantora::equipment
