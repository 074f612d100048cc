/*
 * Carries Engine.IO packets over one WebSocket stream, one packet per text message. connect() must
 * succeed first; the opening exchange then uses read_packets() and write_packet(), while an
 * upgrade uses probe() and send_upgrade(). After that start() hands reading to a loop that has to
 * be the stream's sole reader, since the stream permits one outstanding read at a time. Stream
 * operations complete with an error code in a tuple instead of throwing, so each method turns
 * failures into its own return value.
 */
#include "protocol/websocket_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace vantora::protocol::engineio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(std::shared_ptr<SessionContext> context)
    : Session(std::move(context)), m_ws(m_context->strand) {}

runtime::Task<SocketIoResult<void>> WebSocketSession::connect() {
    const auto use = asio::as_tuple(asio::use_awaitable);
    auto& transport = m_context->transport;
    // The tunnel is opened on the TCP layer beneath the WebSocket, so it has to be ready before
    // the handshake sends its first byte.
    auto tunnel = transport.open_tunnel(beast::get_lowest_layer(m_ws));
    if (auto t = co_await std::move(tunnel); !t) {
        co_return t.error();
    }
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = m_context->connect_timeout;
    // A quiet connection is normal between heartbeats, so the stream must not end it for being
    // idle; the session's heartbeat deadline does that job.
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    m_ws.set_option(limits);
    const auto host = transport.host();
    const auto path = transport.target("websocket");
    auto [hec] = co_await m_ws.async_handshake(host, path, use);
    if (hec) {
        co_return SocketIoError{SocketIoError::Kind::handshake,
                                "WebSocket 핸드셰이크 실패: " + hec.message()};
    }
    m_ws.text(true);
    co_return SocketIoResult<void>{};
}

runtime::Task<SocketIoResult<std::vector<std::string>>> WebSocketSession::read_packets() {
    // Drops what the previous read or the probe left behind; async_read appends, so old bytes
    // would otherwise be glued to the front of this message.
    m_buffer.consume(m_buffer.size());
    auto [ec, n] = co_await m_ws.async_read(m_buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return SocketIoError{SocketIoError::Kind::connection, "읽기 실패: " + ec.message()};
    }
    co_return std::vector<std::string>{beast::buffers_to_string(m_buffer.cdata())};
}

// The text is taken by value so that it lives in the coroutine frame, and the buffer pointing at
// it stays valid until the write completes.
runtime::Task<SocketIoResult<void>> WebSocketSession::write_packet(std::string text) {
    auto [ec, n] =
        co_await m_ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return SocketIoError{SocketIoError::Kind::connection, "쓰기 실패: " + ec.message()};
    }
    co_return SocketIoResult<void>{};
}

void WebSocketSession::start(std::deque<std::string> /*received: one message per read*/) {
    // The loop gets a shared pointer to this session, which keeps the stream alive while a read is
    // pending.
    run_loop(read_loop(std::static_pointer_cast<WebSocketSession>(shared_from_this())),
             "Socket.IO 읽기");
    start_writing();
}

runtime::Task<bool> WebSocketSession::probe() {
    const auto use = asio::as_tuple(asio::use_awaitable);
    // The explicit length 6 leaves out the literal's terminating null, which would otherwise go
    // out as a seventh byte.
    auto [wec, written] = co_await m_ws.async_write(asio::buffer("2probe", 6), use);
    if (wec) {
        co_return false;
    }
    auto [rec, read] = co_await m_ws.async_read(m_buffer, use);
    co_return !rec && beast::buffers_to_string(m_buffer.cdata()) == "3probe";
}

runtime::Task<boost::system::error_code> WebSocketSession::send_upgrade() {
    auto [ec, n] =
        co_await m_ws.async_write(asio::buffer("5", 1), asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

// Closes the TCP layer without a close frame; a pending read or write then completes with an
// error, which is how the read loop gets out.
void WebSocketSession::close_socket() {
    beast::get_lowest_layer(m_ws).close();
}

// Writes the front packet only, which relies on one_packet_per_write() keeping batches to one
// entry. Returns the error text, or an empty string once the packet is written.
runtime::Task<std::string> WebSocketSession::write_batch(
    const std::vector<std::shared_ptr<Outgoing>>& batch) {
    m_ws.text(true);
    auto [ec, n] = co_await m_ws.async_write(asio::buffer(batch.front()->frame),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return ec.message();
    }
    co_return std::string();
}

runtime::Task<void> WebSocketSession::read_loop(std::shared_ptr<WebSocketSession> self) {
    auto& context = *self->m_context;
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await self->m_ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // A close frame from the server surfaces as this particular error; other codes mean
            // the stream itself broke.
            if (ec == websocket::error::closed) {
                context.end("서버가 연결을 닫음", false);
            } else {
                context.end("읽기 실패: " + ec.message(), true);
            }
            co_return;
        }
        // Binary messages are skipped, but their bytes are still consumed below.
        if (self->m_ws.got_text()) {
            const auto data = buffer.cdata();
            self->on_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        // Must follow on_message(), which is given a view into this buffer and not a copy.
        buffer.consume(buffer.size());
        // Handling a message can itself end the connection, so the flag is checked before waiting
        // for another one.
        if (context.closed) {
            co_return;
        }
    }
}

void WebSocketSession::cut(bool by_user) {
    m_context->stop_heartbeat();
    m_write_deadline.finish();
    m_context->transport.cancel();
    m_context->transport.close_poll();
    // When the user closes and no write is in progress, the socket stays open so that
    // say_goodbye() can still send its close frame.
    if (!by_user || writing()) {
        close_socket();
        m_context->transport.close_post();
    }
}

// Unlike cut(), closes the socket and both polling streams unconditionally, leaving no room for a
// goodbye.
void WebSocketSession::close_streams() {
    m_context->transport.cancel();
    close_socket();
    m_context->transport.close_poll();
    m_context->transport.close_post();
}

runtime::Task<void> WebSocketSession::say_goodbye() {
    // The outcome is dropped because the connection is ending either way.
    co_await m_ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

}  // namespace vantora::protocol::engineio
