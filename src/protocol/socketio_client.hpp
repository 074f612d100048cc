#pragma once
// A small Socket.IO client: Socket.IO protocol revision 5 over Engine.IO revision 4, default
// namespace "/" only, text packets only. It negotiates its transport as the reference client
// does: it opens with HTTP long-polling and, when the server offers "websocket" among its
// upgrades, probes a WebSocket and moves over to it without losing, repeating or reordering a
// packet. Both transports can go through an HTTP proxy: polling as plain proxy requests, the
// WebSocket through a CONNECT tunnel.
//
// One connection per object. Everything that touches the connection (the HTTP streams and the
// WebSocket, the write queue, the table of awaited acknowledgements, the heartbeat deadline)
// runs on the object's own strand; emits from any task are queued there and written one batch
// at a time (one POST of packets joined by the record separator, or one WebSocket frame). The
// connection ends on a close frame, a read or write error, a failed poll, an Engine.IO close
// packet, a Socket.IO disconnect packet, or when the server's heartbeat ping is missing for
// pingInterval + pingTimeout; the close handler then runs once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/proxy_address.hpp"
#include "protocol/socketio_error.hpp"
#include "runtime/runtime.hpp"

namespace vantora::protocol {

/// Finds the proxy for an address (nullopt: connect directly). Runs on the connecting task.
using SocketIoProxyLookup =
    std::function<runtime::Task<std::optional<http::Proxy>>(std::string url)>;

enum class SocketIoTransports {
    /// Long-polling first, then the upgrade to WebSocket when the server offers it. A server
    /// that refuses the polling transport is asked again over WebSocket at once.
    polling_then_upgrade,
    polling_only,
    websocket_only,
};

struct SocketIoOptions {
    /// Limit on opening: resolving, TCP connect, WebSocket handshake, Engine.IO open packet and
    /// the namespace connect. Same default as the reference client.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
    /// Called on the connection's strand with a description of each error on the connection:
    /// connect errors sent by the server ("44"), read and write errors, a missing heartbeat.
    std::function<void(const std::string&)> on_error;
    /// Called once on the connection's strand when an established connection has ended for any
    /// reason other than close().
    std::function<void()> on_close;
    SocketIoTransports transports = SocketIoTransports::polling_then_upgrade;
    /// Unset: always direct.
    SocketIoProxyLookup proxy{};
};

/// The server's acknowledgement: its arguments as a JSON array text, or an error when the
/// acknowledgement time-out passed or the connection ended first.
using AckHandler = std::function<void(SocketIoResult<std::string>)>;

class SocketIoClient : public std::enable_shared_from_this<SocketIoClient> {
  public:
    /// Opens a connection to `url` (http://host:port/socket.io/?EIO=4 or the same with ws://;
    /// the transport and session parameters are the client's own, any other query parameter is
    /// kept) and joins the namespace "/". Completes once the server has accepted the namespace
    /// connect, which is the moment of the "open" event; the upgrade, if any, follows after.
    static runtime::Task<SocketIoResult<std::shared_ptr<SocketIoClient>>> connect(
        std::string url, SocketIoOptions options = {});

    ~SocketIoClient();
    SocketIoClient(const SocketIoClient&) = delete;
    SocketIoClient& operator=(const SocketIoClient&) = delete;

    /// Sends the event with one argument, `json_argument` (a JSON text, written as it is).
    /// Completes when the packet has been handed to the socket. Cancellable: a cancelled emit
    /// whose packet has not started writing is not sent.
    runtime::Task<SocketIoResult<void>> emit(std::string_view event,
                                             std::string_view json_argument);

    /// The same with an acknowledgement id. `on_ack` runs on the connection's strand once: with
    /// the acknowledgement's arguments, or with an error when `ack_timeout` passes or the
    /// connection ends first. The emit itself completes when the packet is written, not when
    /// the acknowledgement arrives. With `queue_limit`, a packet still waiting behind other
    /// writes when it passes is taken back and the emit fails with Kind::timeout; a packet whose
    /// write has started is never taken back: that write succeeds or fails within the session's
    /// write deadline.
    runtime::Task<SocketIoResult<void>> emit_with_ack(
        std::string_view event, std::string_view json_argument,
        std::chrono::milliseconds ack_timeout, AckHandler on_ack,
        std::optional<std::chrono::milliseconds> queue_limit = std::nullopt);

    /// False once the connection has ended.
    bool is_open() const;

    /// "polling" or "websocket": the transport that carries the packets now.
    std::string_view transport() const;

    /// Ends the connection (a WebSocket close frame when it can be sent within a second). The
    /// close handler does not run. Safe to call more than once.
    void close();

    /// The Engine.IO session values of the open packet.
    const std::string& sid() const;
    std::chrono::milliseconds ping_interval() const;
    std::chrono::milliseconds ping_timeout() const;

    struct Impl;

  private:
    explicit SocketIoClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace vantora::protocol
