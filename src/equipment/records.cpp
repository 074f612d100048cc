#include "equipment/records.hpp"

#include <algorithm>

namespace vantora::equipment {

namespace {

// White space in the Unicode sense (the White_Space property): the ASCII blanks and controls plus
// NEL, no-break space and the other Unicode spaces, as UTF-8.
constexpr std::string_view k_unicode_spaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                                 "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                 "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                 "\u2029", "\u202F", "\u205F", "\u3000"};

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t leading_space(std::string_view text) {
    if (!text.empty() && is_ascii_space(text.front())) {
        return 1;
    }
    for (auto space : k_unicode_spaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    if (!text.empty() && is_ascii_space(text.back())) {
        return 1;
    }
    for (auto space : k_unicode_spaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    while (auto n = leading_space(text)) {
        text.remove_prefix(n);
    }
    while (auto n = trailing_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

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
        start = at + separator.size();
    }
}

}  // namespace

std::vector<EquipmentRecord> parse_equipment_list(std::string_view body) {
    std::vector<EquipmentRecord> records;
    for (auto raw : split(body, "!@#")) {
        const auto record = trim(raw);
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
        auto oid = trim(pieces[1]);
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
