#include "app/window_state.hpp"

#include "network/interfaces.hpp"

namespace vantora::app {

WindowState build_window_state(WindowStateInputs inputs) {
    WindowState state;
    auto address = network::local_ipv4_text();
    state.local_address = address == "0.0.0.0" ? std::string(k_address_unknown) : address;
    state.config = std::move(inputs.config);
    state.socket_link = std::move(inputs.socket_link);
    state.collector_state = std::move(inputs.collector_state);
    state.ftp_service = std::move(inputs.ftp_service);
    state.runtime = std::move(inputs.runtime);
    state.background = std::move(inputs.background);
    state.textures = std::move(inputs.textures);
    state.public_ip = std::move(inputs.public_ip);
    state.status = std::make_shared<StatusMessage>();
    state.pictures = std::make_shared<EmbeddedPictures>(state.textures);
    load_form(state);
    return state;
}

void load_form(WindowState& state) {
    if (state.config) {
        state.form = state.config->read(form_from_config);
    }
}

}  // namespace vantora::app
