/*
 * Builds the callbacks through which the running agent answers its control requests. A status
 * request formats the agent's live sources. A check request gathers a context from the network
 * endpoints, the proxy, the process id and the current settings, then awaits the checks and
 * formats their lines.
 */
#include "status/control_handlers.hpp"

#include <unistd.h>

#include "config/shared_config.hpp"
#include "network/endpoints.hpp"
#include "status/checks.hpp"

namespace vantora::status {

autostart::ControlHandlers control_handlers(ControlSources sources, std::function<void()> show) {
    autostart::ControlHandlers handlers;
    handlers.show = std::move(show);
    handlers.status = [status = std::move(sources.status)]() -> runtime::Task<std::string> {
        co_return status_answer(status);
    };
    handlers.check = [config = std::move(sources.config), proxy = std::move(sources.proxy)](
                         std::vector<std::string> addresses) -> runtime::Task<std::string> {
        CheckContext context;
        context.endpoints = network::endpoints();
        context.proxy = proxy;
        context.agent_pid = static_cast<int>(::getpid());
        // Locked per request, so each check sees the current settings; once they are gone, port
        // and credentials keep CheckContext's defaults.
        if (auto shared = config.lock()) {
            context.ftp_port =
                shared->read([](const config::Config& c) { return c.ftp_server.port; });
            context.snmp_credentials =
                shared->read([](const config::Config& c) { return c.snmp_credentials; });
        }
        auto checking = run_checks(std::move(context), std::move(addresses));
        const auto lines = co_await std::move(checking);
        co_return checks_answer(lines, "agent");
    };
    return handlers;
}

}  // namespace vantora::status
