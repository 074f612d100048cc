/*
 * Assembles the window's starting state from the shared services and the factory's parts, then
 * fills the form from the configuration, if there is one.
 */
#include "app/window_state.hpp"

#include "network/interfaces.hpp"

namespace vantora::app {

WindowState build_window_state(const AgentServices& services, WindowParts parts) {
    WindowState state;
    state.services = &services;
    auto address = network::local_ipv4_text();
    state.local_address = address == "0.0.0.0" ? std::string(k_address_unknown) : address;
    state.background = std::move(parts.background);
    state.textures = std::move(parts.textures);
    state.public_ip = std::move(parts.public_ip);
    state.status = std::make_shared<StatusMessage>();
    // Needs state.textures already set: parts.textures was moved from above and is null by now.
    state.pictures = std::make_shared<EmbeddedPictures>(state.textures);
    load_form(state);
    return state;
}

void load_form(WindowState& state) {
    if (const auto& config = state.shared().config) {
        state.form = config->read(form_from_config);
    }
}

}  // namespace vantora::app
