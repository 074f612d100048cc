#pragma once
// The agent's side of the socket beside the instance lock: accepts connections on the runtime,
// answers only its own user and root (the peer's credentials as the kernel reports them), reads
// one request line within a time limit and answers it (autostart/control_request.hpp).
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace vantora::autostart {

struct ControlHandlers {
    /// A show request (either form); called on a runtime thread, must not wait.
    std::function<void()> show;
    /// The JSON object answering "status", without the envelope (control_answer adds it).
    std::function<runtime::Task<std::string>()> status;
    /// The JSON object answering "check" with these addresses, without the envelope.
    std::function<runtime::Task<std::string>(std::vector<std::string>)> check;
};

struct ControlServerOptions {
    /// Time for a client to send its whole request line after connecting.
    std::chrono::milliseconds request_limit{std::chrono::seconds(5)};
    /// Time for the answer to be made (the checks take up to 15 s) and for it to be written.
    std::chrono::milliseconds answer_limit{std::chrono::seconds(20)};
    std::chrono::milliseconds write_limit{std::chrono::seconds(5)};
    /// Connections served at once; more are closed at once.
    std::size_t max_connections = 8;
};

/// True when the peer of the connected Unix socket `fd` runs as this process's user or as root;
/// `uid` gets the peer's user id (unchanged when the kernel does not say).
bool peer_allowed(int fd, unsigned& uid);

/// Serves the listening Unix socket `listening_fd` until the task is cancelled. The descriptor is
/// borrowed: the server works on a duplicate, so its owner keeps (and later removes) the socket.
runtime::Task<void> serve_control(int listening_fd, ControlHandlers handlers,
                                  ControlServerOptions options = {});

/// The envelope of every answer: `body` (a JSON object's text) with the protocol version as its
/// first member, {"protocol":N,...}. The command that runs the checks itself wraps its answer in
/// it too, so that its --json output looks like the agent's.
std::string control_answer(std::string_view body);

/// {"protocol":N,"error":"<text>"}
std::string control_error_answer(std::string_view text);

}  // namespace vantora::autostart
