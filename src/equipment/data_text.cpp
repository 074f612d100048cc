#include "equipment/data_text.hpp"

#include <nlohmann/json.hpp>

namespace vantora::equipment {

namespace {

// ordered_json keeps the insertion order of keys. Invalid UTF-8 (which a device could send inside
// an OCTET STRING the walker passes through) is replaced rather than thrown on, so one odd byte
// never loses the whole reading.
std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string walk_data_text(std::string_view address, const std::vector<snmp::WalkEntry>& entries) {
    auto oids = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["oid"] = entry.oid;
        item["val"] = entry.value;
        oids.push_back(std::move(item));
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["eqIp"] = std::string(address);
    root["eqOids"] = std::move(oids);
    return dump(root);
}

std::string uri_data_text(std::string_view key, std::string_view text) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["key"] = std::string(key);
    root["val"] = std::string(text);
    return dump(root);
}

}  // namespace vantora::equipment
