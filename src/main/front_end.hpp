#pragma once
// The window as seen from the agent's entry. Two programs share that entry (main.cpp): the
// `vantora-helper` command, which links no desktop library and so runs on a server, and the
// desktop agent, which adds the window, tray, mini browser and the session keyring. A window run
// of the command is handed over to the desktop agent before anything else happens, so there is
// one agent, and one instance lock, whichever program a user starts. Each program links one
// implementation: handover_front_end.cpp or window_front_end.cpp.
#include <memory>
#include <optional>
#include <string>

#include "app/agent_services.hpp"
#include "config/secret_keeper.hpp"
#include "runtime/result.hpp"

namespace vantora::autostart {
class ControlListener;
}

namespace vantora::main {

/// For a window run (no arguments): nothing when this program shows the window itself.
/// Otherwise it starts the desktop agent in this process with `argv`, and only returns when that
/// fails: then with the exit status, after the "Error: ..." line on standard error.
std::optional<int> hand_window_over(char** argv);

/// For a user's --check (not --system): nothing when this program answers it itself. The command
/// links no keyring, so where the desktop agent is installed it answers in this process, with
/// `argv`, reading the SNMP secrets from the session keyring as the window's agent keeps them;
/// returns only when that fails, with the exit status.
std::optional<int> hand_check_over(char** argv);

/// The session keyring of a window run and a --check; null in a program that links none, where
/// a --check reads secrets.json alone.
std::shared_ptr<config::SecretStore> session_keyring();

/// Runs the window until the user quits (see window_entry.hpp); the services are borrowed.
/// `show_requests` (null when there is none) carries other starts' requests to show the window.
/// The failure side is the error text.
Result<void, std::string> run_front_end(const app::AgentServices& services,
                                        autostart::ControlListener* show_requests);

}  // namespace vantora::main
