// The desktop agent's front end: the window itself.
#include <memory>
#include <utility>

#include "main/front_end.hpp"
#include "main/window_entry.hpp"
#include "network/public_ip.hpp"
#include "platform/programs.hpp"
#include "platform/secret_store.hpp"

namespace vantora::main {

std::optional<int> hand_window_over(char** /*argv*/) {
    // Users start the agent as `vantora-helper` and look for it by that name, not by this
    // program's file name cut to 15 characters ("vantora-helper-").
    platform::name_process(platform::k_command_program);
    return std::nullopt;
}

std::optional<int> hand_check_over(char** /*argv*/) {
    return std::nullopt;
}

std::shared_ptr<config::SecretStore> session_keyring() {
    return platform::session_secret_store();
}

Result<void, std::string> run_front_end(const app::AgentServices& services,
                                        autostart::ControlListener* show_requests) {
    WindowOptions window;
    window.start_public_ip_discovery = [executor = services.runtime->executor()](auto slot) {
        network::start_public_ip_discovery(executor, std::move(slot));
    };
    window.show_requests = show_requests;
    return run_window(services, std::move(window));
}

}  // namespace vantora::main
