// libFuzzer target for the service's equipment list: the body split into records as
// fetch_equipment_list reads it, each record taken the way its task takes it (the device address,
// the local address reported with it, the OID list of a split record) and written into the JSON
// text of its report. The reports must be JSON whatever bytes the list and the devices send, and
// for UTF-8 input exactly what nlohmann::json writes.
#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "equipment/data_text.hpp"
#include "equipment/records.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace {

using namespace vantora;
using namespace vantora::equipment;
using Json = nlohmann::ordered_json;

void check_report_text(const std::string& text, const Json& expected, bool utf8) {
    if (!text::is_valid_utf8(text) || nlohmann::json::parse(text, nullptr, false).is_discarded()) {
        __builtin_trap();
    }
    if (utf8 && text != expected.dump()) {
        __builtin_trap();
    }
}

void check_walk(const std::string& address, const std::vector<snmp::WalkEntry>& entries) {
    Json oids = Json::array();
    bool utf8 = text::is_valid_utf8(address);
    for (const auto& entry : entries) {
        oids.push_back(Json{{"oid", entry.oid}, {"val", entry.value}});
        utf8 = utf8 && text::is_valid_utf8(entry.oid) && text::is_valid_utf8(entry.value);
    }
    const Json expected = utf8 ? Json{{"eqIp", address}, {"eqOids", oids}} : Json();
    check_report_text(walk_data_text(address, entries), expected, utf8);
}

void check_address(const std::string& address) {
    if (address.find("!@#") != std::string::npos) {
        __builtin_trap();
    }
    static const std::vector<std::string> locals = {"127.0.0.1", "192.168.0.10", "10.20.30.40"};
    const auto local = pick_local_address(address, locals);
    if (local != address && std::find(locals.begin(), locals.end(), local) == locals.end()) {
        __builtin_trap();
    }
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(address, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // What a device answers is any bytes: the whole input stands for it once, for the first record
    // that reads a device (more would only make each run longer).
    bool device_text_used = false;
    const auto device_text = [&](std::string_view otherwise) {
        return std::string(std::exchange(device_text_used, true) ? otherwise : body);
    };
    for (const auto& record : parse_equipment_list(body)) {
        if (const auto* walk = std::get_if<WalkRecord>(&record)) {
            if (walk->address.empty() ||
                text::trim_unicode_whitespace(walk->address).size() != walk->address.size()) {
                __builtin_trap();
            }
            check_address(walk->address);
            check_walk(walk->address, {{".1.3.6.1.2.1.1.1.0", device_text(walk->address)}});
        } else if (const auto* split = std::get_if<SplitRecord>(&record)) {
            check_address(split->address);
            std::vector<snmp::WalkEntry> entries;
            for (const auto& oid : parse_oid_list(split->oid_list)) {
                if (oid.empty()) {
                    __builtin_trap();
                }
                entries.push_back({oid.starts_with('.') ? oid : "." + oid, oid});
            }
            check_walk(split->address, entries);
        } else if (const auto* uri = std::get_if<UriRecord>(&record)) {
            if (uri->key.find(':') != std::string::npos ||
                uri->path.find(':') != std::string::npos) {
                __builtin_trap();
            }
            check_address(uri->address);
            const auto page = device_text(uri->path);
            const bool utf8 = text::is_valid_utf8(uri->key) && text::is_valid_utf8(page);
            const Json expected = utf8 ? Json{{"key", uri->key}, {"val", page}} : Json();
            check_report_text(uri_data_text(uri->key, page), expected, utf8);
        }
    }
    return 0;
}
