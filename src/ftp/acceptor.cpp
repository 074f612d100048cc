/*
 * Opens a listening TCP socket step by step; the first error skips the remaining steps and is
 * returned, and the acceptor's destructor then closes the socket.
 */
#include "ftp/acceptor.hpp"

namespace vantora::ftp {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

Result<tcp::acceptor, error_code> open_acceptor(runtime::Executor executor,
                                                const tcp::endpoint& endpoint, int backlog) {
    tcp::acceptor acceptor(std::move(executor));
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // Must come before bind(), which is where address reuse takes effect.
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(backlog, ec);
    }
    if (ec) {
        return ec;
    }
    return acceptor;
}

}  // namespace vantora::ftp
