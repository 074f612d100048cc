#pragma once
// The long-lived shared objects of one agent run. `main` builds them in start-up order, owns
// them, hands them to the front end it runs (the window) by reference and releases them in
// reverse order after the front end has returned. A front end borrows; it never keeps one alive.
#include <memory>

#include "config/config.hpp"
#include "protocol/socket_link.hpp"
#include "runtime/runtime.hpp"
#include "service/ftp_service.hpp"

namespace vantora::equipment {
class CollectorState;
}

namespace vantora::app {

struct AgentServices {
    std::shared_ptr<config::SharedConfig> config;
    /// Runs every background task, including the start operations the window triggers.
    std::shared_ptr<runtime::Runtime> runtime;
    /// Only its connection cell is shown: "(O)" while it holds a connection; null shows "(X)".
    std::shared_ptr<protocol::SocketLink> socket_link;
    /// Owned here so that the collector lives as long as the agent; no front end reads it.
    std::shared_ptr<equipment::CollectorState> collector;
    /// Read with mode() and driven by the FTP page; null leaves the FTP page empty.
    std::shared_ptr<service::FtpService> ftp_service;
};

}  // namespace vantora::app
