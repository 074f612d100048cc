#pragma once
// The Engine.IO session over HTTP long-polling (PollingTransport): one GET after the other for
// what the server sends, one POST per batch of queued packets. During an upgrade it holds the
// WebSocketSession being probed, so that an end of the connection closes that too, and it can
// pause: no new request starts, the ones in flight end.
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <string>

#include "protocol/engineio_session.hpp"

namespace vantora::protocol::engineio {

class WebSocketSession;

class PollingSession final : public Session {
  public:
    explicit PollingSession(std::shared_ptr<SessionContext> context);

    std::string_view name() const override { return "polling"; }
    runtime::Task<SocketIoResult<std::vector<std::string>>> read_packets() override;
    runtime::Task<SocketIoResult<void>> write_packet(std::string text) override;
    void start(std::deque<std::string> received) override;
    void cut(bool by_user) override;
    void close_streams() override;

    /// The WebSocket being probed (null: none).
    void set_probe(std::shared_ptr<WebSocketSession> probe) { m_probe = std::move(probe); }
    /// Stops polling and writing; completes once the poll and the POST in flight have ended (or
    /// the connection has), so that nothing sent or received over polling can overtake what
    /// follows on the WebSocket.
    runtime::Task<void> pause();
    /// Polling and writing go on where they stopped.
    void resume();

  protected:
    runtime::Task<SocketIoResult<void>> connect() override;
    runtime::Task<std::string> write_batch(
        const std::vector<std::shared_ptr<Outgoing>>& batch) override;
    bool one_packet_per_write() const override { return false; }
    void writes_stopped() override { m_pause_signal.cancel(); }
    runtime::Task<void> say_goodbye() override;

  private:
    static runtime::Task<void> poll_loop(std::shared_ptr<PollingSession> self);

    boost::asio::steady_timer m_pause_signal;  // woken whenever a request in flight ends
    // Guarded by the strand.
    std::shared_ptr<WebSocketSession> m_probe;
    std::deque<std::string> m_received;  // packets that came with the opening
    bool m_polling = false;              // a GET in flight
    bool m_paused = false;
};

}  // namespace vantora::protocol::engineio
