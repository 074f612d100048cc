/*
 * Converts between the settings record and its JSON text, with strict checks on reading and a
 * fixed member order on writing. parse_config returns passwords found in the text beside the
 * Config rather than in it, and serialize does not write them. The SNMP credentials take a path of
 * their own: they are parsed in file order, split into a full reading and a text without secrets,
 * and only that text is kept in the Config and written back.
 */
#include "config/config_json.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace vantora::config {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Strict reading: each helper throws ParseFailure when the member is missing or of another type.
struct ParseFailure {};

// Returns a reference into the document, which must outlive it.
const Json& member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw ParseFailure{};
    }
    return *it;
}

std::string string_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (!v.is_string()) {
        throw ParseFailure{};
    }
    return v.get<std::string>();
}

bool bool_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (!v.is_boolean()) {
        throw ParseFailure{};
    }
    return v.get<bool>();
}

// Compares at full width before narrowing, so 65536 fails instead of turning into 0. Negative
// numbers reach the signed branch and fail there.
std::uint16_t port_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) {
        return static_cast<std::uint16_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= 65535) {
            return static_cast<std::uint16_t>(n);
        }
    }
    throw ParseFailure{};
}

const Json& object_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (!v.is_object()) {
        throw ParseFailure{};
    }
    return v;
}

// The password stays optional in the file (older files carry it); nullopt when absent.
FtpServiceData service_data(const Json& object, std::optional<std::string>& file_password) {
    FtpServiceData d;
    d.username = string_member(object, "username");
    d.port = string_member(object, "port");
    d.path = string_member(object, "path");
    if (object.contains("password")) {
        file_password = string_member(object, "password");
    }
    return d;
}

}  // namespace

// Gives either a complete record or nullopt. The sections ftp_server and cloud_ftp,
// launch_at_login and the SNMP credentials may be absent, which keeps the defaults; the other
// members read here are required.
std::optional<ParsedConfig> parse_config(const std::string& text) {
    // Duplicate members are a failure at every level; the parser itself keeps the last one.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    // The stack of name sets follows the nesting, so "port" may appear in both ftp_info and
    // cloud_ftp_info but not twice in one of them.
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) {
                    open_objects.pop_back();
                }
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    duplicate = true;
                }
                break;
            default:
                break;
        }
        return true;
    };
    const Json json = Json::parse(text, callback, /*allow_exceptions=*/false);
    // Valid JSON that is not an object, such as [] or 5, is refused too.
    if (json.is_discarded() || duplicate || !json.is_object()) {
        return std::nullopt;
    }
    try {
        ParsedConfig p;
        Config& c = p.config;
        c.unique_guid = string_member(json, "unique_guid");
        c.ftp_info = service_data(object_member(json, "ftp_info"), p.ftp_password);
        c.cloud_ftp_info = service_data(object_member(json, "cloud_ftp_info"), p.cloud_password);
        if (json.contains("ftp_server")) {
            const auto& s = object_member(json, "ftp_server");
            c.ftp_server.enabled = bool_member(s, "enabled");
            c.ftp_server.port = port_member(s, "port");
            c.ftp_server.passive_port_min = port_member(s, "passive_port_min");
            c.ftp_server.passive_port_max = port_member(s, "passive_port_max");
        }
        if (json.contains("cloud_ftp")) {
            c.cloud_ftp.enabled = bool_member(object_member(json, "cloud_ftp"), "enabled");
        }
        c.background_image_url = string_member(json, "background_image_url");
        c.user_key = string_member(json, "user_key");
        if (json.contains("launch_at_login")) {
            c.launch_at_login = bool_member(json, "launch_at_login");
        }
        // The plain Json type sorts members by name, so their order in the file is already lost at
        // this point.
        if (json.contains(std::string(k_snmp_credentials_member))) {
            // Read again in the file's own member order, so that each set is written back the
            // way the admin wrote it.
            const auto ordered = OrderedJson::parse(text, nullptr, false);
            // The text has parsed once already and the member is known to exist, so neither the
            // second parse nor at() is expected to fail. The full reading, secrets included, goes
            // to the caller in p.snmp.
            p.snmp = read_snmp_credentials(ordered.at(std::string(k_snmp_credentials_member)));
            // Only the text without secrets enters the Config, so a later serialize cannot put
            // them back into the file.
            c.snmp_credentials_file = p.snmp->without_secrets;
        }
        return p;
    } catch (const ParseFailure&) {
        return std::nullopt;
    }
}

namespace {

// Omits the password on purpose of the format: service_data treats it as optional, so the output
// can be read back.
OrderedJson service_json(const FtpServiceData& d) {
    OrderedJson o = OrderedJson::object();
    o["username"] = d.username;
    o["port"] = d.port;
    o["path"] = d.path;
    return o;
}

}  // namespace

// Members appear in the order of the assignments. Invalid UTF-8 in a value is replaced, not thrown
// on.
std::string serialize(const Config& c) {
    OrderedJson o = OrderedJson::object();
    o["unique_guid"] = c.unique_guid;
    o["ftp_info"] = service_json(c.ftp_info);
    o["cloud_ftp_info"] = service_json(c.cloud_ftp_info);
    o["ftp_server"] = OrderedJson{{"enabled", c.ftp_server.enabled},
                                  {"port", c.ftp_server.port},
                                  {"passive_port_min", c.ftp_server.passive_port_min},
                                  {"passive_port_max", c.ftp_server.passive_port_max}};
    o["cloud_ftp"] = OrderedJson{{"enabled", c.cloud_ftp.enabled}};
    o["background_image_url"] = c.background_image_url;
    o["user_key"] = c.user_key;
    o["launch_at_login"] = c.launch_at_login;
    if (c.snmp_credentials_file) {
        // The kept text is parsed again so that it goes in as nested JSON; assigned directly, it
        // would become one quoted string. Text that does not parse is left out, and the other
        // settings are still written.
        if (auto kept = OrderedJson::parse(*c.snmp_credentials_file, nullptr, false);
            !kept.is_discarded()) {
            o[std::string(k_snmp_credentials_member)] = std::move(kept);
        }
    }
    // ensure_ascii off: Korean stays UTF-8; only quote, backslash and controls are escaped.
    return o.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace vantora::config
