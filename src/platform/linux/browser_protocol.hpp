#pragma once
// The lines the agent and the mini browser process exchange over their socket (both ends are
// built from this tree, so the format needs no version).
//   agent -> browser: "open <width> <height> <url> <title>\n"  (the address has no white space)
//   browser -> agent: "opened\n" or "failed <step>\n", one answer per "open", in order
// The process ends when its last window closes or when the agent's end of the socket closes.
#include <string_view>

namespace vantora::platform::browser_protocol {

inline constexpr std::string_view k_open = "open";
inline constexpr std::string_view k_opened = "opened";
inline constexpr std::string_view k_failed = "failed";
/// The failure steps the process can report, as numbers on the line.
inline constexpr int k_step_window = 1;
inline constexpr int k_step_configuration = 2;
inline constexpr int k_step_web_view = 3;
inline constexpr int k_step_url = 4;

/// The program's file name, installed in the agent's libexec folder.
inline constexpr std::string_view k_program = "vantora-browser";

}  // namespace vantora::platform::browser_protocol
