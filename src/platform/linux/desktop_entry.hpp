#pragma once
// The few rules of the freedesktop Desktop Entry format that an autostart entry needs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::platform::desktop_entry {

/// The Exec value (as written after "Exec=") that runs `program` with no arguments: the path
/// in double quotes with ", `, $ and \ escaped, "%" doubled, then the file-level escapes for
/// backslashes. nullopt for a path that cannot be written (control characters, empty).
std::optional<std::string> exec_value(std::string_view program);

/// The arguments of an Exec value, undoing both quoting levels; nullopt when malformed.
std::optional<std::vector<std::string>> parse_exec(std::string_view value);

/// The value of `key` in the [Desktop Entry] group of `content`, still escaped; nullopt when
/// missing.
std::optional<std::string> find_value(std::string_view content, std::string_view key);

}  // namespace vantora::platform::desktop_entry
