#pragma once
// One control connection: login, the command set, and the transfers it starts.
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "ftp/server_state.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ftp {

/// Serves the connection until QUIT, the client's close, the idle time-out or a fatal error.
/// The socket's executor must be a strand of its own: the session's concurrent branches
/// (commands, the running transfer, the idle watchdog) all rely on it.
runtime::Task<void> serve_session(std::shared_ptr<ServerState> state,
                                  boost::asio::ip::tcp::socket control);

}  // namespace vantora::ftp
