#include "app/window_state.hpp"

#include "network/interfaces.hpp"

namespace vantora::app {

WindowState build_window_state(WindowStateInputs inputs) {
    WindowState state;
    auto address = network::local_ipv4_text();
    state.local_address = address == "0.0.0.0" ? "확인 실패" : address;
    state.config = std::move(inputs.config);
    state.socket_link = std::move(inputs.socket_link);
    state.collector_state = std::move(inputs.collector_state);
    state.ftp_service = std::move(inputs.ftp_service);
    state.runtime = std::move(inputs.runtime);
    state.background = std::move(inputs.background);
    state.textures = std::move(inputs.textures);
    load_form(state);
    return state;
}

void load_form(WindowState& state) {
    if (!state.config) {
        return;
    }
    state.config->read([&](const config::Config& c) {
        state.user_text = c.ftp_info.username;
        state.pass_text = c.ftp_info.password;
        state.port_text = std::to_string(c.ftp_server.port);
        state.path_text = c.ftp_info.path;
    });
}

}  // namespace vantora::app
