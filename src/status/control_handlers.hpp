#pragma once
// What the agent's control server answers with: the status answer from the agent's parts, and
// the checks run inside the agent with its settings and proxy rules.
#include <functional>
#include <memory>

#include "autostart/control_server.hpp"
#include "status/agent_status.hpp"

namespace vantora::config {
class SharedConfig;
}
namespace vantora::http {
class ProxyResolver;
}

namespace vantora::status {

struct ControlSources {
    StatusSources status;
    /// For the FTP port the checks look at (the configured one).
    std::weak_ptr<config::SharedConfig> config;
    /// The agent's own proxy resolver, which the checks go through; null: the system's.
    std::shared_ptr<http::ProxyResolver> proxy;
};

/// The handlers for autostart::serve_control: "status" gets status_answer(sources.status),
/// "check" runs run_checks in the agent (ran_in "agent"), a show request calls `show`.
autostart::ControlHandlers control_handlers(ControlSources sources, std::function<void()> show);

}  // namespace vantora::status
