#pragma once
// The requests a command sends to the running agent over the socket beside the instance lock.
// One line each, at most k_max_request_line bytes with its "\n":
//   show                           the second start's request to show the window (unversioned,
//                                  as every earlier version sent it)
//   VANTORA/2 status               the agent's state, answered with one JSON object
//   VANTORA/2 check [ADDRESS...]   the path checks, answered with one JSON object
// The agent answers the versioned requests with one JSON object and closes the connection; a
// request of a version it does not speak is answered with {"protocol":N,"error":"..."}, which the
// command shows as a refusal: a command and an agent of different packages tell each other apart.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace vantora::autostart {

/// Raised whenever an answer's members change: 2 carries counts and outcomes as numbers and
/// kinds (status/status_json.hpp).
inline constexpr int k_control_protocol = 2;
inline constexpr std::size_t k_max_request_line = 1024;
/// Devices one check request may name.
inline constexpr std::size_t k_max_check_addresses = 16;
/// The largest answer a command reads.
inline constexpr std::size_t k_max_answer = std::size_t{1} << 20;

enum class ControlCommand { show, status, check };

struct ControlRequest {
    ControlCommand command = ControlCommand::show;
    /// For check: the IP address literals to read sysDescr from, as given.
    std::vector<std::string> addresses;
    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

struct ControlRequestError {
    std::string text;
    std::string message() const { return text; }
};

/// One request line without its "\n" (a "\r" before it is tolerated).
Result<ControlRequest, ControlRequestError> parse_control_request(std::string_view line);

/// The line sent for a request, "\n" included.
std::string control_request_line(const ControlRequest& request);

}  // namespace vantora::autostart
