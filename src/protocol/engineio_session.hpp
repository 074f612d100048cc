#pragma once
// One Engine.IO session of the Socket.IO client, behind the transport that carries it: a
// PollingSession (HTTP long-polling) or a WebSocketSession. Which transport is in use is which
// session object the client holds; the upgrade (engineio_upgrade) makes a WebSocketSession beside
// the polling one and hands the write queue over to it.
//
// What the transports of one connection share (the strand, the server's address and session
// id, the open packet's values, the heartbeat, the layer above) is the SessionContext, made once
// per connection. Everything here runs on its strand.
#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/proxy_address.hpp"
#include "protocol/operation_deadline.hpp"
#include "protocol/polling_transport.hpp"
#include "protocol/socketio_error.hpp"
#include "runtime/runtime.hpp"

namespace vantora::protocol::engineio {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using DoneChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

/// One packet in the write queue. Its sender may take it back only while it waits there: once
/// a write has taken it, that write completes or fails within the session's write deadline, so
/// the packet is never both sent and reported as not sent.
struct Outgoing {
    enum class State { queued, taken, abandoned };
    std::string frame;
    std::shared_ptr<DoneChannel> done;  // null for frames nobody awaits (pongs)
    std::atomic<State> state{State::queued};

    /// The sender gives up: true when the packet still waited and is now never written.
    bool abandon() {
        auto expected = State::queued;
        return state.compare_exchange_strong(expected, State::abandoned);
    }
    /// A write takes it: false when its sender gave it up first.
    bool take() {
        auto expected = State::queued;
        return state.compare_exchange_strong(expected, State::taken);
    }
};

/// Tells the sender of `out`, if it waits, how its write went.
void complete(const std::shared_ptr<Outgoing>& out, boost::system::error_code ec);

struct SessionContext : std::enable_shared_from_this<SessionContext> {
    SessionContext(const boost::asio::any_io_executor& executor, Endpoint where,
                   std::optional<http::Proxy> proxy, std::chrono::milliseconds connect_timeout);

    Strand strand;
    // The polling requests, and the connection a WebSocket opens on. Its session id is set
    // during the opening and read-only afterwards.
    PollingTransport transport;
    const std::chrono::milliseconds connect_timeout;

    // Set by the open packet, read-only afterwards.
    std::chrono::milliseconds ping_interval{25000};
    std::chrono::milliseconds ping_timeout{20000};
    bool websocket_offered = false;

    // Guarded by the strand; set by on_end.
    bool closed = false;

    // The layer above, set before the session opens; both run on the strand.
    /// A Socket.IO packet: the text after an Engine.IO message's "4".
    std::function<void(std::string_view)> on_packet;
    /// Ends the connection once (sets `closed`): a read or write error, the server's close.
    std::function<void(const std::string& reason, bool is_error)> on_end;

    void end(const std::string& reason, bool is_error);

    /// (Re)starts the wait for the server's next ping: pingInterval + pingTimeout.
    void arm_heartbeat();
    void stop_heartbeat() { m_heartbeat.cancel(); }

  private:
    boost::asio::steady_timer m_heartbeat;
    std::chrono::steady_clock::time_point m_heartbeat_deadline{};
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    explicit Session(std::shared_ptr<SessionContext> context);
    virtual ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// "polling" or "websocket".
    virtual std::string_view name() const = 0;
    const std::shared_ptr<SessionContext>& context() const { return m_context; }

    /// The Engine.IO opening over this transport: connects it and reads the open packet, whose
    /// values go to the context. Returns the packets that came along with it.
    runtime::Task<SocketIoResult<std::deque<std::string>>> open();

    /// One read of the opening, outside the running session: one poll's packets or one
    /// WebSocket message.
    virtual runtime::Task<SocketIoResult<std::vector<std::string>>> read_packets() = 0;
    /// One packet written at once, outside the write queue (the opening only).
    virtual runtime::Task<SocketIoResult<void>> write_packet(std::string text) = 0;

    /// Starts the running session: reading (`received` first, the packets that came with the
    /// opening) and writing the queue.
    virtual void start(std::deque<std::string> received) = 0;

    /// Queues a packet; it fails at once when the connection has ended.
    void enqueue(std::shared_ptr<Outgoing> out);
    /// A write in flight.
    bool writing() const { return m_writing; }

    /// The Engine.IO part of a connection that ends: the heartbeat and any wait stop, the
    /// streams close; after close() (`by_user`) an idle one stays open to say goodbye.
    virtual void cut(bool by_user) = 0;
    /// Fails everything still queued.
    void fail_queued();
    /// Closes every stream of the session at once.
    virtual void close_streams() = 0;

    /// After close(): a close frame, or the Engine.IO close packet over polling, bounded to one
    /// second; the streams are closed either way.
    static runtime::Task<void> close_gracefully(std::shared_ptr<Session> session);

    /// Runs a loop of the session on the strand: an exception that escapes it ends the
    /// connection like any other read or write error.
    void run_loop(runtime::Task<void> loop, const char* what);

    /// The upgrade's hand-over: the queue leaves one session for the next.
    std::deque<std::shared_ptr<Outgoing>> take_queue() { return std::exchange(m_queue, {}); }
    void take_over(std::deque<std::shared_ptr<Outgoing>> queue) { m_queue = std::move(queue); }

  protected:
    /// Connects what the transport needs before its first read (the WebSocket handshake).
    virtual runtime::Task<SocketIoResult<void>> connect() = 0;
    /// Writes one batch; an error text when it failed.
    virtual runtime::Task<std::string> write_batch(
        const std::vector<std::shared_ptr<Outgoing>>& batch) = 0;
    /// One packet per write (a WebSocket frame), or as many as the server takes (a POST).
    virtual bool one_packet_per_write() const = 0;
    /// The write loop has stopped.
    virtual void writes_stopped() {}
    /// After close(): says goodbye on the idle transport.
    virtual runtime::Task<void> say_goodbye() = 0;

    void start_writing();
    /// One Engine.IO packet received.
    void on_message(std::string_view text);
    /// Stops the write queue (at the start of a write: the one in flight ends first).
    void hold_writes(bool hold) { m_held = hold; }

    std::shared_ptr<SessionContext> m_context;
    OperationDeadline m_write_deadline;  // of the write in flight

  private:
    static runtime::Task<void> write_loop(std::shared_ptr<Session> self);

    // Guarded by the strand.
    std::deque<std::shared_ptr<Outgoing>> m_queue;
    bool m_writing = false;
    bool m_held = false;
};

}  // namespace vantora::protocol::engineio
