#pragma once
// config.json's text: the strict reading and the fixed form it is written in.
#include <optional>
#include <string>

#include "config/settings.hpp"

namespace vantora::config {

/// The file text of a record (passwords left out): pretty-printed, members in their fixed order.
std::string serialize(const Config& config);

/// A config.json text as read: the record (its passwords empty) and the passwords that files
/// of older versions still hold (nullopt when the file has none).
struct ParsedConfig {
    Config config;
    std::optional<std::string> ftp_password;
    std::optional<std::string> cloud_password;
};

/// The strict reading of ConfigStore::load, on text already checked to be UTF-8: nullopt for
/// anything but one JSON object of the expected members and types, without duplicate members.
std::optional<ParsedConfig> parse_config(const std::string& text);

}  // namespace vantora::config
