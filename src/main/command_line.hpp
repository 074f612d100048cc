#pragma once
// The agent's command line: nothing (the desktop agent), --headless, --status, --check,
// --version or --help.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "version.hpp"

namespace vantora::main {

enum class RunMode {
    window,    ///< no arguments: window, tray, mini browser and login item
    headless,  ///< --headless: only the background work, no X, GTK or D-Bus
    status,    ///< --status [--json] [--system]: ask the running agent what it sees
    check,     ///< --check [--json] [--system] [ADDRESS...]: check every path the agent needs
    version,   ///< --version: print the version and exit 0
    help,      ///< --help: print the usage on standard output and exit 0
    invalid,   ///< anything else: usage on standard error, exit 2
};

struct CommandLine {
    RunMode mode = RunMode::window;
    /// The first argument that was not understood (for RunMode::invalid).
    std::string rejected;
    /// --status and --check: answer as one JSON object.
    bool json = false;
    /// --status and --check: ask the system unit's agent instead of this user's.
    bool system = false;
    /// --check: the devices to read sysDescr from.
    std::vector<std::string> addresses;
};

/// Arguments without the program name.
CommandLine parse_command_line(std::span<const std::string_view> args);

inline constexpr std::string_view k_version = VANTORA_VERSION;

/// The short usage text, ending in a newline.
std::string usage_text();
/// --help: the usage and a sample of what --status and --check print.
std::string help_text();

/// Answers --version, --help and unknown arguments on the spot; the exit status then, nothing
/// when the agent or a command is to run.
std::optional<int> answer_without_running(const CommandLine& command);

}  // namespace vantora::main
