#pragma once
// A small FTP server on Asio coroutines: one listener, one session task per control connection,
// passive and active data connections, storage and login behind interfaces.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/server_options.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ftp {

class Server {
  public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Opens the listening socket on `endpoint`; connections queue from here on.
    Result<void, boost::system::error_code> bind(runtime::Executor executor,
                                                 const boost::asio::ip::tcp::endpoint& endpoint);
    /// Serves the bound listener until the awaiting task is cancelled (the listening socket is
    /// then closed; running sessions finish on their own) or a fatal accept error, which is the
    /// returned error.
    runtime::Task<Result<void, boost::system::error_code>> serve();
    /// bind, then serve.
    runtime::Task<Result<void, boost::system::error_code>> listen(
        boost::asio::ip::tcp::endpoint endpoint);

    /// Control connections being served now.
    std::size_t session_count() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::optional<boost::asio::ip::tcp::acceptor> m_acceptor;
};

/// "0.0.0.0:2121" → endpoint; nullopt when the text is not an IP address and port.
std::optional<boost::asio::ip::tcp::endpoint> parse_endpoint(std::string_view text);

}  // namespace vantora::ftp
