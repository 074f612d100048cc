#include "protocol/engineio_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/engineio_packet.hpp"

namespace vantora::protocol::engineio {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

void complete(const std::shared_ptr<Outgoing>& out, error_code ec) {
    if (out->done) {
        out->done->try_send(ec);
    }
}

SessionContext::SessionContext(const asio::any_io_executor& executor, Endpoint where,
                               std::optional<http::Proxy> proxy,
                               std::chrono::milliseconds connect_timeout)
    : strand(asio::make_strand(executor)),
      transport(strand, std::move(where), std::move(proxy)),
      connect_timeout(connect_timeout),
      m_heartbeat(strand) {}

void SessionContext::end(const std::string& reason, bool is_error) {
    if (on_end) {
        on_end(reason, is_error);
    }
}

void SessionContext::arm_heartbeat() {
    m_heartbeat_deadline = Clock::now() + ping_interval + ping_timeout;
    m_heartbeat.expires_at(m_heartbeat_deadline);
    m_heartbeat.async_wait([weak = weak_from_this()](error_code ec) {
        auto self = weak.lock();
        // A wait that completed just before a re-arm is stale: the deadline moved.
        if (ec || !self || Clock::now() < self->m_heartbeat_deadline) {
            return;
        }
        self->end("하트비트 없음 (pingInterval + pingTimeout 초과)", true);
    });
}

Session::Session(std::shared_ptr<SessionContext> context)
    : m_context(std::move(context)), m_write_deadline(m_context->strand) {}

runtime::Task<SocketIoResult<std::deque<std::string>>> Session::open() {
    auto connecting = connect();
    if (auto c = co_await std::move(connecting); !c) {
        co_return c.error();
    }
    auto first_read = read_packets();
    auto first = co_await std::move(first_read);
    if (!first) {
        co_return first.error();
    }
    const auto& open_text = first->front();
    if (open_text.empty() || open_text[0] != '0') {
        co_return SocketIoError{SocketIoError::Kind::handshake,
                                "Engine.IO open 패킷이 아님: " + open_text.substr(0, 64)};
    }
    auto open_packet = parse_open_packet(std::string_view(open_text).substr(1));
    if (!open_packet) {
        co_return SocketIoError{SocketIoError::Kind::handshake, "Engine.IO open 패킷 형식 오류"};
    }
    auto& context = *m_context;
    context.transport.set_sid(std::move(open_packet->sid));
    context.ping_interval = open_packet->ping_interval.value_or(context.ping_interval);
    context.ping_timeout = open_packet->ping_timeout.value_or(context.ping_timeout);
    context.transport.set_max_payload(
        open_packet->max_payload.value_or(context.transport.max_payload()));
    context.websocket_offered = context.websocket_offered || open_packet->websocket_offered;
    co_return std::deque<std::string>(first->begin() + 1, first->end());
}

void Session::enqueue(std::shared_ptr<Outgoing> out) {
    if (m_context->closed) {
        complete(out, asio::error::not_connected);
        return;
    }
    m_queue.push_back(std::move(out));
    start_writing();
}

void Session::fail_queued() {
    auto queued = std::move(m_queue);
    m_queue.clear();
    for (auto& out : queued) {
        complete(out, asio::error::not_connected);
    }
}

runtime::Task<void> Session::close_gracefully(std::shared_ptr<Session> session) {
    asio::steady_timer limit(session->m_context->strand, std::chrono::seconds(1));
    limit.async_wait([weak = session->weak_from_this()](error_code ec) {
        if (auto s = weak.lock(); s && !ec) {
            s->close_streams();
        }
    });
    auto goodbye = session->say_goodbye();
    co_await std::move(goodbye);
    limit.cancel();
    session->close_streams();
}

void Session::run_loop(runtime::Task<void> loop, const char* what) {
    // The context outlives a session that the upgrade has left behind.
    runtime::spawn(
        m_context->strand, std::move(loop), what,
        [weak = m_context->weak_from_this(), what = std::string(what)](std::exception_ptr error) {
            if (auto context = weak.lock()) {
                context->end(what + " 실패: " + runtime::describe(error), true);
            }
        });
}

void Session::start_writing() {
    if (!m_writing && !m_queue.empty() && !m_held) {
        m_writing = true;
        runtime::spawn(m_context->strand, write_loop(shared_from_this()), "Socket.IO 쓰기",
                       [weak = weak_from_this(),
                        context = m_context->weak_from_this()](std::exception_ptr error) {
                           // Ends the connection like any other write error.
                           if (auto self = weak.lock()) {
                               self->m_writing = false;
                           }
                           if (auto c = context.lock()) {
                               c->end("쓰기 실패: " + runtime::describe(error), true);
                           }
                       });
    }
}

runtime::Task<void> Session::write_loop(std::shared_ptr<Session> self) {
    auto& context = *self->m_context;
    while (!self->m_queue.empty() && !context.closed && !self->m_held) {
        // One WebSocket frame, or one POST with as many packets as the server takes at once.
        std::vector<std::shared_ptr<Outgoing>> batch;
        std::size_t size = 0;
        while (!self->m_queue.empty()) {
            auto& next = self->m_queue.front();
            if (next->state == Outgoing::State::abandoned) {
                self->m_queue.pop_front();
                continue;
            }
            const auto added = next->frame.size() + (batch.empty() ? 0 : 1);
            if (!batch.empty() &&
                (self->one_packet_per_write() || size + added > context.transport.max_payload())) {
                break;
            }
            if (!next->take()) {
                self->m_queue.pop_front();  // given up just now
                continue;
            }
            size += added;
            batch.push_back(std::move(next));
            self->m_queue.pop_front();
        }
        if (batch.empty()) {
            break;
        }
        // A write that stalls for as long as a missing heartbeat would means a dead peer.
        self->m_write_deadline.start(context.ping_interval + context.ping_timeout,
                                     [weak = context.weak_from_this()] {
                                         if (auto c = weak.lock()) {
                                             c->end("쓰기 시간 초과", true);
                                         }
                                     });
        auto write = self->write_batch(batch);
        const std::string failure = co_await std::move(write);
        self->m_write_deadline.finish();
        const error_code ec = !failure.empty() || context.closed
                                  ? error_code(asio::error::not_connected)
                                  : error_code();
        for (const auto& out : batch) {
            complete(out, ec);
        }
        if (!failure.empty()) {
            context.end("쓰기 실패: " + failure, true);
            break;
        }
    }
    self->m_writing = false;
    self->writes_stopped();
}

void Session::on_message(std::string_view text) {
    if (text.empty()) {
        return;
    }
    switch (text[0]) {
        case '2': {  // Engine.IO ping: answer with a pong
            m_context->arm_heartbeat();
            auto pong = std::make_shared<Outgoing>();
            pong->frame = "3";
            enqueue(std::move(pong));
            return;
        }
        case '1':
            m_context->end("서버가 Engine.IO 세션을 닫음", false);
            return;
        case '4':
            if (m_context->on_packet) {
                m_context->on_packet(text.substr(1));
            }
            return;
        default:
            return;  // noop (6) and anything else
    }
}

}  // namespace vantora::protocol::engineio
