#pragma once
// The command's side of the socket beside the instance lock: one request, one answer, each step
// within a time limit. Used by the short-lived --status and --check commands, never by the agent.
#include <chrono>
#include <filesystem>
#include <string>

#include "autostart/control_request.hpp"
#include "runtime/result.hpp"

namespace vantora::autostart {

struct AskError {
    enum class Kind {
        no_agent,   // nothing listens there: no agent runs for this user
        denied,     // the socket belongs to another user, or the agent refused this one
        no_answer,  // an agent listens but did not answer in time, or answered nonsense
    };
    Kind kind = Kind::no_agent;
    std::string text;
    std::string message() const { return text; }
};

struct ControlServerOptions;

/// How long a command waits for the answer to a request the agent makes within `server`'s
/// limits: beyond the time to make the answer by the time to write it, so that the agent's own
/// "took too long" answer arrives before the command gives up on it.
std::chrono::milliseconds answer_wait(const ControlServerOptions& server);

/// Sends `request` to the agent listening in `folder` (an absolute path, opened without following
/// a link and never created) and reads its answer (one JSON object, at
/// most k_max_answer bytes) until the agent closes the connection or `limit` has passed. Unless
/// `any_owner` (a folder only root controls, such as the system unit's), the listening process
/// must run as this user or as root: a socket another user left in a shared folder such as /tmp
/// is not asked.
Result<std::string, AskError> ask_agent(const std::filesystem::path& folder,
                                        const ControlRequest& request,
                                        std::chrono::milliseconds limit, bool any_owner = false);

}  // namespace vantora::autostart
