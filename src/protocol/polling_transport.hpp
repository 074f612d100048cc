#pragma once
// How the Socket.IO client reaches an Engine.IO server over HTTP: the server's address, the
// requests of the long-polling transport (a GET that waits for packets, a POST that carries
// them), and the connection a WebSocket opens on. With a proxy, the polling requests go to it as
// plain proxy requests and the WebSocket's connection through a CONNECT tunnel.
//
// Everything runs on the strand the transport is made with, one request per channel at a time:
// the poll and the POST each have a connection of their own, so that a waiting poll never holds
// up what the client sends.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/proxy_address.hpp"
#include "network/name_resolver.hpp"
#include "protocol/socketio_error.hpp"
#include "runtime/runtime.hpp"

namespace vantora::protocol::engineio {

/// Where the server's Engine.IO endpoint is.
struct Endpoint {
    std::string host;
    std::string port;
    std::string path;   // "/socket.io/"
    std::string query;  // the caller's own parameters, without EIO, transport, sid and t

    /// "http://host:port/path": what the proxy choice is asked about.
    std::string url() const;
};

/// http://host:port/path?query or the same with ws://; the port defaults to 80.
SocketIoResult<Endpoint> parse_endpoint(std::string_view url);

class PollingTransport {
  public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    PollingTransport(const Strand& strand, Endpoint endpoint, std::optional<http::Proxy> proxy);

    /// The Engine.IO session the requests name; empty until the open packet has given it.
    const std::string& sid() const { return m_sid; }
    void set_sid(std::string sid) { m_sid = std::move(sid); }

    /// The server's packet limit (its own, from the open packet, or the default until then):
    /// what one POST may carry, and what bounds the answers read.
    std::size_t max_payload() const { return m_max_payload; }
    void set_max_payload(std::size_t bytes) { m_max_payload = bytes; }

    /// The request target of `transport` ("polling" or "websocket") in the current session.
    std::string target(std::string_view transport);

    /// One long poll: the payload the server answers with.
    runtime::Task<SocketIoResult<std::string>> get();

    /// One POST of a payload.
    runtime::Task<SocketIoResult<void>> post(std::string payload);

    /// Connects `stream` for a WebSocket to the server: directly, or through a CONNECT tunnel.
    runtime::Task<SocketIoResult<void>> open_tunnel(boost::beast::tcp_stream& stream);

    /// "host:port" of the server, as the Host header and the WebSocket handshake name it.
    std::string host() const;

    void close_poll() { m_poll.stream.close(); }
    void close_post() { m_post.stream.close(); }
    /// Stops a name resolution in flight.
    void cancel() { m_resolver.cancel(); }

  private:
    struct Channel {
        explicit Channel(const Strand& strand) : stream(strand) {}
        boost::beast::tcp_stream stream;
        boost::beast::flat_buffer buffer;
    };

    runtime::Task<SocketIoResult<void>> connect(boost::beast::tcp_stream& stream);
    runtime::Task<SocketIoResult<std::string>> exchange(Channel& channel,
                                                        boost::beast::http::verb verb,
                                                        std::string body);

    Endpoint m_endpoint;
    std::optional<http::Proxy> m_proxy;
    network::NameResolver m_resolver;
    Channel m_poll;  // the long-polling GETs
    Channel m_post;  // the POSTs of outgoing packets
    std::string m_sid;
    std::size_t m_max_payload = 1000000;
    std::uint64_t m_request_count = 0;
};

}  // namespace vantora::protocol::engineio
