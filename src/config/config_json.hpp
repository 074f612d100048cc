#pragma once
// config.json's text: the strict reading and the fixed form it is written in.
#include <optional>
#include <string>

#include "config/settings.hpp"
#include "config/snmp_credentials.hpp"

namespace vantora::config {

/// The file text of a record (passwords left out): pretty-printed, members in their fixed order.
std::string serialize(const Config& config);

/// A config.json text as read: the record (its passwords empty, its SNMP sets not yet read), the
/// passwords that files of older versions still hold (nullopt when the file has none), and the
/// SNMP credential sets as written (nullopt when the file has no such member), which the store
/// completes with their secrets.
struct ParsedConfig {
    Config config;
    std::optional<std::string> ftp_password;
    std::optional<std::string> cloud_password;
    std::optional<SnmpCredentialsReading> snmp;
};

/// The strict reading of ConfigStore::load, on text already checked to be UTF-8: nullopt for
/// anything but one JSON object of the expected members and types, without duplicate members.
/// snmp_credentials is the exception: a wrong set only makes that set invalid (see
/// SnmpCredentialsReading::problems), and the record keeps the member without its secrets.
std::optional<ParsedConfig> parse_config(const std::string& text);

}  // namespace vantora::config
