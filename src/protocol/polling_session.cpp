#include "protocol/polling_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/engineio_packet.hpp"
#include "protocol/websocket_session.hpp"

namespace vantora::protocol::engineio {

namespace asio = boost::asio;

PollingSession::PollingSession(std::shared_ptr<SessionContext> context)
    : Session(std::move(context)), m_pause_signal(m_context->strand) {}

runtime::Task<SocketIoResult<void>> PollingSession::connect() {
    co_return SocketIoResult<void>{};  // each request connects its own channel
}

runtime::Task<SocketIoResult<std::vector<std::string>>> PollingSession::read_packets() {
    auto get = m_context->transport.get();
    auto payload = co_await std::move(get);
    if (!payload) {
        co_return payload.error();
    }
    co_return split_payload(*payload);
}

runtime::Task<SocketIoResult<void>> PollingSession::write_packet(std::string text) {
    auto send = m_context->transport.post(std::move(text));
    if (auto r = co_await std::move(send); !r) {
        co_return r.error();
    }
    co_return SocketIoResult<void>{};
}

void PollingSession::start(std::deque<std::string> received) {
    m_received = std::move(received);
    run_loop(poll_loop(std::static_pointer_cast<PollingSession>(shared_from_this())),
             "Socket.IO 폴링");
}

runtime::Task<std::string> PollingSession::write_batch(
    const std::vector<std::shared_ptr<Outgoing>>& batch) {
    std::vector<std::string_view> packets;
    packets.reserve(batch.size());
    for (const auto& out : batch) {
        packets.emplace_back(out->frame);
    }
    auto send = m_context->transport.post(join_payload(packets));
    if (auto r = co_await std::move(send); !r) {
        co_return r.error().text;
    }
    co_return std::string();
}

// One GET after the other until the connection ends or the upgrade pauses polling.
runtime::Task<void> PollingSession::poll_loop(std::shared_ptr<PollingSession> self) {
    auto& context = *self->m_context;
    while (!self->m_received.empty() && !context.closed) {
        auto packet = std::move(self->m_received.front());
        self->m_received.pop_front();
        self->on_message(packet);
    }
    while (!context.closed && !self->m_paused) {
        self->m_polling = true;
        auto get = context.transport.get();
        auto payload = co_await std::move(get);
        self->m_polling = false;
        if (context.closed) {
            break;
        }
        if (!payload) {
            context.end("폴링 실패: " + payload.error().text, true);
            break;
        }
        for (const auto& packet : split_payload(*payload)) {
            self->on_message(packet);
            if (context.closed) {
                break;
            }
        }
    }
    self->m_pause_signal.cancel();
}

runtime::Task<void> PollingSession::pause() {
    m_paused = true;
    hold_writes(true);
    while (!m_context->closed && (m_polling || writing())) {
        m_pause_signal.expires_at(std::chrono::steady_clock::time_point::max());
        co_await m_pause_signal.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

void PollingSession::resume() {
    m_paused = false;
    hold_writes(false);
    run_loop(poll_loop(std::static_pointer_cast<PollingSession>(shared_from_this())),
             "Socket.IO 폴링");
    start_writing();
}

void PollingSession::cut(bool by_user) {
    m_context->stop_heartbeat();
    m_write_deadline.finish();
    m_pause_signal.cancel();
    m_context->transport.cancel();
    m_context->transport.close_poll();
    if (m_probe) {
        m_probe->close_socket();
    }
    if (!by_user || writing()) {
        m_context->transport.close_post();
    }
}

void PollingSession::close_streams() {
    m_context->transport.cancel();
    if (m_probe) {
        m_probe->close_socket();
    }
    m_context->transport.close_poll();
    m_context->transport.close_post();
}

runtime::Task<void> PollingSession::say_goodbye() {
    auto bye = m_context->transport.post("1");
    co_await std::move(bye);
}

}  // namespace vantora::protocol::engineio
