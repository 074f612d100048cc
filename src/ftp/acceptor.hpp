#pragma once
// Opening a listening socket, the one way both the control listener and the passive data
// listeners do it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ftp {

/// Opens, binds (address reuse on, so a restart is not held up by connections in TIME_WAIT)
/// and listens with `backlog`.
Result<boost::asio::ip::tcp::acceptor, boost::system::error_code> open_acceptor(
    runtime::Executor executor, const boost::asio::ip::tcp::endpoint& endpoint, int backlog);

}  // namespace vantora::ftp
