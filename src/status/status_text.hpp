#pragma once
// The answers of the status and check requests as the screen a technician reads: Korean, one
// glance, times in local time with how long ago. The texts of an answer (device names, upload
// names, peers' errors) are shown escaped (text/printable.hpp): none of their bytes acts on the
// terminal.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace vantora::status {

/// The status answer (agent_status.hpp) as text; `now` for the "… 전" parts.
std::string status_text(const nlohmann::json& answer, std::chrono::system_clock::time_point now);

/// The check answer (checks.hpp) as text: one line per check with ✓ or ✗, then the outcome.
std::string checks_text(const nlohmann::json& answer);

}  // namespace vantora::status
