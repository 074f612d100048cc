/*
 * Implements a Socket.IO client over Engine.IO sessions that can start on HTTP polling and move to
 * WebSocket. connect parses the address, looks up a proxy and runs the opening on the connection's
 * strand; a client object exists only if that succeeds. Emits build a frame, post it to the
 * strand, queue it on the current session and wait for the write to be reported. The session, the
 * pending acknowledgements and the closed flag belong to the strand, while the atomics can be read
 * from elsewhere. A live connection ends through fail, which runs once and settles whatever is
 * still waiting.
 */
#include "protocol/socketio_client.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <unordered_map>
#include <vector>

#include "protocol/engineio_packet.hpp"
#include "protocol/engineio_session.hpp"
#include "protocol/engineio_upgrade.hpp"
#include "protocol/polling_session.hpp"
#include "protocol/websocket_session.hpp"

namespace vantora::protocol {

namespace asio = boost::asio;
using boost::system::error_code;
using engineio::Outgoing;

namespace {

// Gives fixed texts to three codes, including the two that send_frame sets for a frame it turns
// away; others keep the library's message.
std::string describe(const error_code& ec) {
    if (ec == asio::error::not_connected) {
        return "연결이 닫혀 있음";
    }
    if (ec == asio::error::message_size) {
        return "패킷이 서버의 최대 크기를 넘음";
    }
    if (ec == asio::error::operation_aborted) {
        return "취소됨";
    }
    return ec.message();
}

// A refused transport (the server answers the polling handshake with 400), as opposed to a
// server or proxy that cannot be reached.
bool refuses_polling(const SocketIoError& error) {
    // A 400 means the server was reached and declined, so trying WebSocket makes sense. With other
    // statuses or a connection error the second attempt is not made.
    return error.kind == SocketIoError::Kind::http_status && error.http_status == 400;
}

}  // namespace

// One acknowledgement still awaited. An entry leaves the map before its handler is called, so an
// answer, a time-out and the end of the connection cannot each run the same handler.
struct PendingAck {
    AckHandler handler;
    std::unique_ptr<asio::steady_timer> timer;
};

// The Socket.IO layer: the namespace connect, the acknowledgements, the end of the connection.
// The Engine.IO session below it is whichever transport session carries the packets now.
struct SocketIoClient::Impl : std::enable_shared_from_this<SocketIoClient::Impl> {
    Impl(const asio::any_io_executor& executor, SocketIoOptions opts, engineio::Endpoint where,
         std::optional<vantora::http::Proxy> proxy)
        : context(std::make_shared<engineio::SessionContext>(
              executor, std::move(where), std::move(proxy), opts.connect_timeout)),
          options(std::move(opts)) {}

    // Shared with the sessions, so a polling session and the WebSocket session replacing it see
    // the same strand, transport state and closed flag.
    std::shared_ptr<engineio::SessionContext> context;
    SocketIoOptions options;

    // Not simply the opposite of closed: during the opening both are false. It becomes true once
    // the namespace is connected and false again in fail.
    std::atomic<bool> open{false};
    std::atomic<bool> on_websocket{false};
    std::atomic<std::uint64_t> next_ack_id{0};

    // Guarded by the strand.
    std::shared_ptr<engineio::Session> session;  // the transport in use; the upgrade replaces it
    std::deque<std::string> received;  // packets that came with the namespace connect answer
    std::unordered_map<std::uint64_t, PendingAck> acks;

    const engineio::Strand& strand() const { return context->strand; }
    bool closed() const { return context->closed; }

    // The session reports to this layer; made once the Impl is shared.
    void attach() {
        // The Impl owns the context and the context owns these callbacks, so a strong pointer
        // would form a cycle. weak_from_this is still empty inside the constructor, hence the
        // separate step.
        context->on_packet = [weak = weak_from_this()](std::string_view text) {
            if (auto self = weak.lock()) {
                self->on_socketio_packet(text);
            }
        };
        context->on_end = [weak = weak_from_this()](const std::string& reason, bool is_error) {
            if (auto self = weak.lock()) {
                self->fail(reason, is_error);
            }
        };
    }

    // Ends the connection once: everything queued or awaited fails, the handlers run.
    void fail(const std::string& reason, bool is_error, bool by_user = false) {
        // Several parties can report the same end, such as a session, the server's disconnect
        // packet and the user. The first one decides the reason.
        if (context->closed) {
            return;
        }
        // Set before any handler or session call, so a nested call to fail returns at once and
        // frames posted later are refused.
        context->closed = true;
        open = false;
        if (is_error && options.on_error) {
            options.on_error(reason);
        }
        if (session) {
            session->cut(by_user);
        }
        // Taken out of the member first, so a handler that touches the acknowledgements cannot
        // disturb this loop.
        auto pending = std::move(acks);
        acks.clear();
        for (auto& [id, ack] : pending) {
            ack.timer->cancel();
            if (ack.handler) {
                // An emit still waiting for its write hears of the end twice: here through its
                // handler, and through its own failed result.
                ack.handler(SocketIoError{SocketIoError::Kind::connection, reason});
            }
        }
        if (session) {
            session->fail_queued();
        }
        // A close asked for by the user is not announced back. The handler comes last, when the
        // pending work has already been failed.
        if (!by_user && options.on_close) {
            options.on_close();
        }
    }

    // Must run on the strand. The time starts when the frame is about to be queued, so time spent
    // waiting for the write counts towards the acknowledgement time-out.
    void register_ack(std::uint64_t id, std::chrono::milliseconds timeout, AckHandler handler) {
        PendingAck ack{std::move(handler), std::make_unique<asio::steady_timer>(strand(), timeout)};
        ack.timer->async_wait([weak = weak_from_this(), id](error_code ec) {
            auto self = weak.lock();
            // An error means the timer was cancelled because the entry was settled another way.
            if (ec || !self) {
                return;
            }
            const auto it = self->acks.find(id);
            // Cancelling comes too late for a timer that has already expired with its handler
            // queued; the missing entry shows that the acknowledgement is settled.
            if (it == self->acks.end()) {
                return;
            }
            auto handler = std::move(it->second.handler);
            self->acks.erase(it);
            if (handler) {
                handler(SocketIoError{SocketIoError::Kind::timeout, "ACK 타임아웃"});
            }
        });
        acks.emplace(id, std::move(ack));
    }

    void on_socketio_packet(std::string_view text) {
        const auto packet = socketio::parse_packet(text);
        // Unreadable packets and those of other namespaces are dropped without ending the
        // connection.
        if (!packet || packet->nsp != "/") {
            return;
        }
        switch (packet->type) {
            case 3: {  // ACK
                if (!packet->id) {
                    return;
                }
                const auto it = acks.find(*packet->id);
                if (it == acks.end()) {
                    return;  // late (already timed out) or unknown
                }
                // Moved out and erased before the call, so the handler may safely lead to changes
                // in the map.
                auto ack = std::move(it->second);
                acks.erase(it);
                ack.timer->cancel();
                if (ack.handler) {
                    ack.handler(
                        SocketIoResult<std::string>(boost::system::in_place_value, packet->data));
                }
                return;
            }
            case 1:  // DISCONNECT by the server
                // Not flagged as an error: on_close runs, on_error does not.
                fail("서버가 네임스페이스 연결을 끊음", false);
                return;
            case 4:  // CONNECT_ERROR
                // On a connection already open this is just passed on and the connection stays up;
                // during the opening, handshake_steps treats the same packet as a refusal.
                if (options.on_error) {
                    options.on_error(packet->data);
                }
                return;
            default:
                return;  // events from the server are not listened to
        }
    }

    // ---- opening -----------------------------------------------------------------------------

    // The whole opening, on the strand; every wait is bounded by one deadline. On success the
    // connection is live when this returns: heartbeat armed, reading under way, the upgrade
    // started when there is one to make.
    runtime::Task<SocketIoResult<void>> handshake() {
        auto self = shared_from_this();
        // Shared because the timer's handler can still be queued after this coroutine's frame is
        // gone.
        auto timed_out = std::make_shared<bool>(false);
        asio::steady_timer deadline(strand(), options.connect_timeout);
        deadline.async_wait([weak = weak_from_this(), timed_out](error_code ec) {
            auto s = weak.lock();
            // If the timer expires just as the opening succeeds, its queued handler runs after
            // `open` is set and leaves the live connection alone.
            if (ec || !s || s->open) {
                return;
            }
            *timed_out = true;
            if (s->session) {
                // Closing the streams makes the pending read or write fail, which wakes the
                // opening so that it can return.
                s->session->close_streams();
            }
        });
        SocketIoResult<void> result = SocketIoError{SocketIoError::Kind::connection, "연결 안 됨"};
        if (options.transports != SocketIoTransports::websocket_only) {
            session = std::make_shared<engineio::PollingSession>(context);
            auto steps = handshake_steps();
            result = co_await std::move(steps);
        }
        // WebSocket is used at once when it is the only transport allowed, or as a second try
        // after polling was refused with 400 in the upgrade mode. The deadline is not restarted,
        // so both tries share one connect_timeout.
        if (options.transports == SocketIoTransports::websocket_only ||
            (!result && !*timed_out &&
             options.transports == SocketIoTransports::polling_then_upgrade &&
             refuses_polling(result.error()))) {
            // Drops the streams, session id and packets of the polling attempt, which do not apply
            // to a new session.
            context->transport.close_poll();
            context->transport.close_post();
            context->transport.set_sid({});
            received.clear();
            session = std::make_shared<engineio::WebSocketSession>(context);
            auto steps = handshake_steps();
            result = co_await std::move(steps);
        }
        deadline.cancel();
        // Replaces whatever error the closed streams produced, since that was only a consequence
        // of the deadline.
        if (*timed_out) {
            result = SocketIoError{SocketIoError::Kind::timeout, "연결 시간 초과"};
        }
        if (!result) {
            // Set directly instead of through fail: the caller learns of the failure from the
            // result, and on_close does not run from here.
            context->closed = true;
            session->close_streams();
            co_return result;
        }
        // There is no suspension between cancelling the deadline and this line, so a late timer
        // handler cannot slip in and close the streams.
        open = true;
        context->arm_heartbeat();
        on_websocket = session->name() == "websocket";
        // Hands over packets that arrived together with the connect answer, which would otherwise
        // be lost.
        session->start(std::move(received));
        // Null when the session is already a WebSocket one, in which case there is nothing to
        // upgrade.
        auto polling = std::dynamic_pointer_cast<engineio::PollingSession>(session);
        if (polling && context->websocket_offered &&
            options.transports == SocketIoTransports::polling_then_upgrade) {
            // Called with the new session when the switch is made. Frames queued after that go to
            // the new session because send_frame looks it up at queueing time.
            auto switch_to =
                [weak = weak_from_this()](std::shared_ptr<engineio::WebSocketSession> websocket) {
                    if (auto s = weak.lock()) {
                        s->session = std::move(websocket);
                        s->on_websocket = true;
                    }
                };
            session->run_loop(engineio::upgrade(polling, std::move(switch_to)),
                              "Socket.IO 업그레이드");
        }
        co_return result;
    }

    // The Engine.IO opening over the session's transport, then the namespace connect.
    runtime::Task<SocketIoResult<void>> handshake_steps() {
        auto opening = session->open();
        auto opened = co_await std::move(opening);
        if (!opened) {
            co_return opened.error();
        }
        // The opening answer may already carry further packets; they are handled before anything
        // more is read.
        std::deque<std::string> packets = std::move(*opened);

        // Engine.IO message type 4 followed by Socket.IO packet type 0, a connect to the default
        // namespace.
        auto send_connect = session->write_packet("40");
        if (auto w = co_await std::move(send_connect); !w) {
            co_return w.error();
        }
        for (;;) {
            if (packets.empty()) {
                auto read = session->read_packets();
                auto more = co_await std::move(read);
                if (!more) {
                    co_return more.error();
                }
                packets.insert(packets.end(), more->begin(), more->end());
            }
            const auto text = std::move(packets.front());
            packets.pop_front();
            // The session's regular reading has not started yet, so a ping during the opening has
            // to be answered here or the server could drop the connection.
            if (text == "2") {
                auto send_pong = session->write_packet("3");
                if (auto w = co_await std::move(send_pong); !w) {
                    co_return w.error();
                }
                continue;
            }
            if (text.starts_with("1")) {
                co_return SocketIoError{SocketIoError::Kind::refused,
                                        "서버가 Engine.IO 세션을 닫음"};
            }
            // Other Engine.IO packets, such as a noop, carry nothing for this step.
            if (!text.starts_with("4")) {
                continue;
            }
            // Removes the Engine.IO type digit: "40{...}" is parsed as "0{...}", which gives type
            // 0.
            const auto packet = socketio::parse_packet(std::string_view(text).substr(1));
            if (!packet || packet->nsp != "/") {
                continue;
            }
            if (packet->type == 0) {
                received = std::move(packets);  // what came along is read once polling runs
                co_return SocketIoResult<void>{};
            }
            if (packet->type == 4) {
                // A refusal is reported twice, to on_error with the server's data and to the
                // caller of connect as the result.
                if (options.on_error) {
                    options.on_error(packet->data);
                }
                co_return SocketIoError{SocketIoError::Kind::refused, "연결 거부: " + packet->data};
            }
        }
    }
};
SocketIoClient::SocketIoClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SocketIoClient::~SocketIoClient() {
    // Just posts the work, and the posted handler holds the Impl, so the state outlives this
    // object until the close has run.
    close();
}

// Fails with an error for a bad address or an unsuccessful opening; no client is created then, and
// the Impl goes away with its last reference.
runtime::Task<SocketIoResult<std::shared_ptr<SocketIoClient>>> SocketIoClient::connect(
    std::string url, SocketIoOptions options) {
    auto endpoint = engineio::parse_endpoint(url);
    if (!endpoint) {
        co_return endpoint.error();
    }
    std::optional<vantora::http::Proxy> proxy;
    if (options.proxy) {
        // Made in its own statement, then awaited (docs/CONTRIBUTING.md, "Coroutines").
        auto lookup = options.proxy(endpoint->url());
        // Stays empty for a direct connection.
        proxy = co_await std::move(lookup);
    }
    auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor, std::move(options), std::move(*endpoint),
                                       std::move(proxy));
    // Has to come before the opening, since the sessions report packets and the end through these
    // callbacks.
    impl->attach();
    // Made in its own statement, then awaited (docs/CONTRIBUTING.md, "Coroutines").
    auto handshake = impl->handshake();
    // The opening runs on the strand because it touches strand-guarded state; the caller resumes
    // on its own executor with the result.
    auto result =
        co_await asio::co_spawn(impl->strand(), std::move(handshake), asio::use_awaitable);
    if (!result) {
        co_return result.error();
    }
    co_return std::shared_ptr<SocketIoClient>(new SocketIoClient(std::move(impl)));
}

namespace {

// Queues one frame and waits until it is written or has failed. `on_strand_before` runs on the
// strand just before queueing, and not at all when the frame is refused.
runtime::Task<SocketIoResult<void>> send_frame(
    const std::shared_ptr<SocketIoClient::Impl>& impl, std::string frame,
    std::function<void()> on_strand_before, std::optional<std::chrono::milliseconds> queue_limit) {
    auto out = std::make_shared<Outgoing>();
    out->frame = std::move(frame);
    // Room for one result lets the strand report completion before the wait below has begun.
    out->done = std::make_shared<engineio::DoneChannel>(co_await asio::this_coro::executor, 1);
    asio::post(impl->strand(), [impl, out, before = std::move(on_strand_before)] {
        if (impl->closed()) {
            engineio::complete(out, asio::error::not_connected);
            return;
        }
        // Refused before queueing, so an oversized frame costs just its own emit and not the
        // connection.
        if (out->frame.size() > impl->context->transport.max_payload()) {
            engineio::complete(out, asio::error::message_size);
            return;
        }
        // Registering ahead of the enqueue means an answer cannot arrive before its entry exists.
        if (before) {
            before();
        }
        impl->session->enqueue(out);
    });
    // Only a packet still waiting in the queue is taken back when the limit passes; one that a
    // write has taken ends with that write, within the session's write deadline.
    std::optional<asio::steady_timer> limit;
    // The limit runs from the call, so the time until the strand picks up the frame is included.
    if (queue_limit) {
        limit.emplace(co_await asio::this_coro::executor, *queue_limit);
        limit->async_wait([out](error_code waited) {
            // abandon decides between this timer and the writer: if the writer has already taken
            // the frame, it returns false and the write's own result stands.
            if (!waited && out->abandon()) {
                engineio::complete(out, asio::error::timed_out);
            }
        });
    }
    auto [ec] = co_await out->done->async_receive(asio::as_tuple(asio::use_awaitable));
    if (limit) {
        limit->cancel();
    }
    if (ec == asio::error::timed_out) {
        co_return SocketIoError{SocketIoError::Kind::timeout, "쓰기 대기 시간 초과"};
    }
    if (ec) {
        // If the wait itself was cancelled, the frame may still be queued; abandoning it keeps it
        // from being sent after the caller was told it failed.
        out->abandon();
        co_return SocketIoError{SocketIoError::Kind::connection, describe(ec)};
    }
    co_return SocketIoResult<void>{};
}

}  // namespace

// Has no time limit of its own, so callers that need one wrap the task. The arguments are views
// and must stay valid until the task has started and built the frame.
runtime::Task<SocketIoResult<void>> SocketIoClient::emit(std::string_view event,
                                                         std::string_view json_argument) {
    auto frame = socketio::event_packet(event, json_argument, std::nullopt);
    std::function<void()> nothing;
    auto send = send_frame(m_impl, std::move(frame), std::move(nothing), std::nullopt);
    auto result = co_await std::move(send);
    co_return result;
}

// The result tells whether the packet was written; the server's answer, or its absence, goes to
// on_ack. The two time limits are independent of each other.
runtime::Task<SocketIoResult<void>> SocketIoClient::emit_with_ack(
    std::string_view event, std::string_view json_argument, std::chrono::milliseconds ack_timeout,
    AckHandler on_ack, std::optional<std::chrono::milliseconds> queue_limit) {
    // Ids start at 0 and are not reused within a connection, so a late answer cannot match a newer
    // emit.
    const auto id = m_impl->next_ack_id.fetch_add(1);
    auto frame = socketio::event_packet(event, json_argument, id);
    auto impl = m_impl;
    std::function<void()> register_ack = [impl, id, ack_timeout, on_ack]() mutable {
        impl->register_ack(id, ack_timeout, std::move(on_ack));
    };
    auto send = send_frame(m_impl, std::move(frame), std::move(register_ack), queue_limit);
    auto result = co_await std::move(send);
    if (!result) {
        // The packet never went out: drop a registered acknowledgement so it cannot fire later.
        asio::post(impl->strand(), [impl, id] {
            // Done on the strand, which guards the map. Nothing is found when the frame was
            // refused before registration or when fail has already settled the entry.
            if (const auto it = impl->acks.find(id); it != impl->acks.end()) {
                it->second.timer->cancel();
                impl->acks.erase(it);
            }
        });
    }
    co_return result;
}

bool SocketIoClient::is_open() const {
    return m_impl->open.load();
}

std::string_view SocketIoClient::transport() const {
    // Can change from polling to websocket during a connection's life, once the upgrade has
    // switched sessions.
    return m_impl->on_websocket ? "websocket" : "polling";
}

// Returns at once and may be called repeatedly; later calls find the connection closed. Pending
// acknowledgements fail, but on_close does not run.
void SocketIoClient::close() {
    auto impl = m_impl;
    asio::post(impl->strand(), [impl] {
        if (impl->closed()) {
            return;
        }
        // Read before fail, which cuts the session and with it any write in progress.
        const bool writing = impl->session->writing();
        impl->fail("연결 종료", false, true);
        if (writing) {
            return;  // the socket is closed already; a close frame cannot follow a cut write
        }
        // The task receives its own shared pointer to the session, so the farewell can finish
        // after the client object is gone.
        runtime::spawn(impl->strand(), engineio::Session::close_gracefully(impl->session),
                       "Socket.IO 종료");
    });
}

// The reference points into the shared context and is valid as long as this client exists.
const std::string& SocketIoClient::sid() const {
    return m_impl->context->transport.sid();
}
std::chrono::milliseconds SocketIoClient::ping_interval() const {
    return m_impl->context->ping_interval;
}
std::chrono::milliseconds SocketIoClient::ping_timeout() const {
    return m_impl->context->ping_timeout;
}

}  // namespace vantora::protocol
