#pragma once
// The agent's command line: nothing (the desktop agent), --headless, --version or --help.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "version.hpp"

namespace vantora::main {

enum class RunMode {
    window,    ///< no arguments: window, tray, mini browser and login item
    headless,  ///< --headless: only the background work, no X, GTK or D-Bus
    version,   ///< --version: print the version and exit 0
    help,      ///< --help: print the usage on standard output and exit 0
    invalid,   ///< anything else: usage on standard error, exit 2
};

struct CommandLine {
    RunMode mode = RunMode::window;
    /// The first argument that was not understood (for RunMode::invalid).
    std::string rejected;
};

/// Arguments without the program name.
CommandLine parse_command_line(std::span<const std::string_view> args);

inline constexpr std::string_view k_version = VANTORA_VERSION;

/// The short usage text, ending in a newline.
std::string usage_text();

/// Answers --version, --help and unknown arguments on the spot; the exit status then, nothing
/// when the agent is to run.
std::optional<int> answer_without_running(const CommandLine& command);

}  // namespace vantora::main
