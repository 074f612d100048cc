#pragma once
// The short-lived commands --status and --check: ask the running agent over the socket beside
// its instance lock and print the answer; --check runs the checks itself when no agent runs.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/secret_keeper.hpp"

namespace vantora::status {

/// The system unit's runtime folder, where its agent's lock and socket are.
inline constexpr const char* k_system_runtime_folder = "/run/vantora-helper";
/// The system unit's settings folder (its HOME is its state folder).
inline constexpr const char* k_system_config_folder =
    "/var/lib/vantora-helper/.config/kr.vantora.VantoraHelper";

struct CommandOptions {
    bool json = false;
    /// Ask the system unit's agent (k_system_runtime_folder) instead of this user's.
    bool system = false;
    std::vector<std::string> addresses;
};

/// Asks the agent listening in the first of `socket_folders` where one listens (absolute paths;
/// none is created). Exit status: 0 when an agent answered, 3 when none runs for this user (one
/// line on standard error), 1 when one runs but its answer did not come.
int status_command(const CommandOptions& options,
                   const std::vector<std::filesystem::path>& socket_folders);

/// Exit status: 0 when every check passed, 1 otherwise. Runs the checks inside the agent that
/// listens in one of `socket_folders`, or here with the settings of `config_folder` when none
/// does. Without an agent, the secrets of the SNMP credential sets that config.json does not hold
/// come from `config_folder`/secrets.json when it exists, else from the store `keyring` gives.
int check_command(const CommandOptions& options,
                  const std::vector<std::filesystem::path>& socket_folders,
                  const std::filesystem::path& config_folder,
                  std::function<std::shared_ptr<config::SecretStore>()> keyring);

}  // namespace vantora::status
