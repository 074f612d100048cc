#pragma once
// The text of the server's equipment list: records separated by "!@#", each one a device to walk,
// a device whose listed OIDs are read one by one ("$$$"), or a device web page ("!!!").
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantora::equipment {

struct WalkRecord {
    std::string address;
    friend bool operator==(const WalkRecord&, const WalkRecord&) = default;
};

struct UriRecord {
    std::string address;
    std::string key;
    std::string path;  // expected to begin with "/"
    friend bool operator==(const UriRecord&, const UriRecord&) = default;
};

struct SplitRecord {
    std::string address;
    std::string oid_list;  // parsed by parse_oid_list
    friend bool operator==(const SplitRecord&, const SplitRecord&) = default;
};

using EquipmentRecord = std::variant<WalkRecord, UriRecord, SplitRecord>;

/// Every usable record of the body, in order. Blank records and records with the wrong number of
/// parts are dropped; parts are not trimmed beyond the record itself.
std::vector<EquipmentRecord> parse_equipment_list(std::string_view body);

/// The OIDs of a split-data record's list text ({name:oid,...}, names and OIDs optionally
/// quoted), in order; the names are dropped.
std::vector<std::string> parse_oid_list(std::string_view text);

/// The local address reported with a device: the first local address sharing the text up to and
/// including the device address's first "."; the device address itself when none does.
std::string pick_local_address(std::string_view device_address,
                               const std::vector<std::string>& local_addresses);

}  // namespace vantora::equipment
