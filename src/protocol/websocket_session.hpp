#pragma once
// The Engine.IO session over a WebSocket: one Engine.IO packet per text message both ways. It
// carries a connection from its opening (websocket only, or a server that refuses polling), or
// from an upgrade on: made for the probe, it takes over the polling session's write queue once
// the server has switched (engineio_upgrade).
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <memory>
#include <string>

#include "protocol/engineio_session.hpp"

namespace vantora::protocol::engineio {

class WebSocketSession final : public Session {
  public:
    explicit WebSocketSession(std::shared_ptr<SessionContext> context);

    std::string_view name() const override { return "websocket"; }
    runtime::Task<SocketIoResult<std::vector<std::string>>> read_packets() override;
    runtime::Task<SocketIoResult<void>> write_packet(std::string text) override;
    void start(std::deque<std::string> received) override;
    void cut(bool by_user) override;
    void close_streams() override;

    /// Connects the WebSocket's stream (through the proxy's tunnel when there is one) and
    /// makes the WebSocket handshake.
    runtime::Task<SocketIoResult<void>> connect() override;
    /// The upgrade's probe: "2probe" out, "3probe" back.
    runtime::Task<bool> probe();
    /// The upgrade packet "5".
    runtime::Task<boost::system::error_code> send_upgrade();
    /// Closes the socket, whatever it is doing.
    void close_socket();

  protected:
    runtime::Task<std::string> write_batch(
        const std::vector<std::shared_ptr<Outgoing>>& batch) override;
    bool one_packet_per_write() const override { return true; }
    runtime::Task<void> say_goodbye() override;

  private:
    static runtime::Task<void> read_loop(std::shared_ptr<WebSocketSession> self);

    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;  // of read_packets() and probe()
};

}  // namespace vantora::protocol::engineio
