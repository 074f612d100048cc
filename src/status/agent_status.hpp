#pragma once
// The answer to "status": what the running agent knows about itself, its socket link, discovery
// and file reception, as one JSON object. Built from copies taken under each part's own lock;
// it never holds a password, the user key or proxy credentials (none of the parts it reads
// keeps them: the proxy is named by host and port only).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantora::protocol {
class SocketLink;
}
namespace vantora::equipment {
class CollectorState;
}
namespace vantora::service {
class FtpService;
}
namespace vantora::ftp {
class ReceptionStatus;
}

namespace vantora::status {

struct AgentIdentity {
    std::string version;
    int pid = 0;
    std::chrono::system_clock::time_point started_at;
    bool headless = false;
    std::filesystem::path config_folder;
    /// The rotating log file; nullopt when the log goes to the journal only.
    std::optional<std::filesystem::path> log_file;
};

/// Held weakly: answering never keeps a part alive past the agent's own release order.
struct StatusSources {
    AgentIdentity agent;
    std::weak_ptr<protocol::SocketLink> link;
    std::weak_ptr<equipment::CollectorState> collector;
    std::weak_ptr<service::FtpService> ftp_service;
    std::weak_ptr<ftp::ReceptionStatus> reception;
};

/// The JSON text of the status answer, without the envelope (autostart::control_answer).
std::string status_answer(const StatusSources& sources);

/// "2026-12-17T07:30:12Z"
std::string utc_text(std::chrono::system_clock::time_point when);

}  // namespace vantora::status
