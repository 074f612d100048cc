#include "protocol/socketio_client.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "protocol/engineio_packet.hpp"
#include "protocol/operation_deadline.hpp"
#include "protocol/polling_transport.hpp"

namespace vantora::protocol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Clock = std::chrono::steady_clock;
using DoneChannel = asio::experimental::concurrent_channel<void(error_code)>;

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
    return error.kind == SocketIoError::Kind::http_status && error.http_status == 400;
}

}  // namespace

struct Outgoing {
    std::string frame;
    std::shared_ptr<DoneChannel> done;  // null for frames nobody awaits (pongs)
    std::atomic<bool> abandoned{false};
};

struct PendingAck {
    AckHandler handler;
    std::unique_ptr<asio::steady_timer> timer;
};

struct SocketIoClient::Impl : std::enable_shared_from_this<SocketIoClient::Impl> {
    // Polling and Probing carry packets over HTTP; Pausing holds new writes and polls until the
    // requests in flight are done; WebSocket is the state after the upgrade (or from the start).
    enum class State { Polling, Probing, Pausing, WebSocket };

    Impl(const asio::any_io_executor& executor, SocketIoOptions opts, engineio::Endpoint where,
         std::optional<vantora::http::Proxy> proxy)
        : strand(asio::make_strand(executor)),
          ws(strand),
          transport(strand, std::move(where), std::move(proxy)),
          heartbeat(strand),
          write_deadline(strand),
          pause_signal(strand),
          options(std::move(opts)) {}

    Strand strand;
    websocket::stream<beast::tcp_stream> ws;
    // The polling requests, and the connection the WebSocket opens on. Its session id is set
    // during the handshake and read-only afterwards.
    engineio::PollingTransport transport;
    asio::steady_timer heartbeat;
    OperationDeadline write_deadline;  // of the write in flight
    asio::steady_timer pause_signal;   // woken whenever a request in flight ends
    SocketIoOptions options;

    // Set during the handshake, read-only afterwards.
    std::chrono::milliseconds ping_interval{25000};
    std::chrono::milliseconds ping_timeout{20000};
    bool websocket_offered = false;

    std::atomic<bool> open{false};
    std::atomic<bool> on_websocket{false};
    std::atomic<std::uint64_t> next_ack_id{0};

    // Guarded by the strand.
    State state = State::Polling;
    bool closed = false;
    bool writing = false;
    bool polling = false;  // a GET in flight
    Clock::time_point heartbeat_deadline{};
    std::deque<std::shared_ptr<Outgoing>> queue;
    std::deque<std::string> received;  // packets that came with the namespace connect answer
    std::unordered_map<std::uint64_t, PendingAck> acks;

    static void complete(const std::shared_ptr<Outgoing>& out, error_code ec) {
        if (out->done) {
            out->done->try_send(ec);
        }
    }

    bool http_transport() const { return state != State::WebSocket; }

    void close_streams() {
        transport.cancel();
        beast::get_lowest_layer(ws).close();
        transport.close_poll();
        transport.close_post();
    }

    void arm_heartbeat() {
        heartbeat_deadline = Clock::now() + ping_interval + ping_timeout;
        heartbeat.expires_at(heartbeat_deadline);
        heartbeat.async_wait([weak = weak_from_this()](error_code ec) {
            auto self = weak.lock();
            // A wait that completed just before a re-arm is stale: the deadline moved.
            if (ec || !self || Clock::now() < self->heartbeat_deadline) {
                return;
            }
            self->fail("하트비트 없음 (pingInterval + pingTimeout 초과)", true);
        });
    }

    // Ends the connection once: everything queued or awaited fails, the handlers run.
    void fail(const std::string& reason, bool is_error, bool by_user = false) {
        if (closed) {
            return;
        }
        closed = true;
        open = false;
        if (is_error && options.on_error) {
            options.on_error(reason);
        }
        heartbeat.cancel();
        write_deadline.finish();
        pause_signal.cancel();
        transport.cancel();
        transport.close_poll();
        if (state != State::WebSocket) {
            beast::get_lowest_layer(ws).close();  // a probe in flight
        }
        if (!by_user || writing) {
            beast::get_lowest_layer(ws).close();
            transport.close_post();
        }
        auto pending = std::move(acks);
        acks.clear();
        for (auto& [id, ack] : pending) {
            ack.timer->cancel();
            if (ack.handler) {
                ack.handler(SocketIoError{SocketIoError::Kind::connection, reason});
            }
        }
        auto queued = std::move(queue);
        queue.clear();
        for (auto& out : queued) {
            complete(out, asio::error::not_connected);
        }
        if (!by_user && options.on_close) {
            options.on_close();
        }
    }

    void register_ack(std::uint64_t id, std::chrono::milliseconds timeout, AckHandler handler) {
        PendingAck ack{std::move(handler), std::make_unique<asio::steady_timer>(strand, timeout)};
        ack.timer->async_wait([weak = weak_from_this(), id](error_code ec) {
            auto self = weak.lock();
            if (ec || !self) {
                return;
            }
            const auto it = self->acks.find(id);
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

    void enqueue(std::shared_ptr<Outgoing> out) {
        if (closed) {
            complete(out, asio::error::not_connected);
            return;
        }
        queue.push_back(std::move(out));
        start_writing();
    }

    // Every loop of the connection runs through here: an exception that escapes one ends the
    // connection like any other read or write error.
    void run_loop(runtime::Task<void> loop, const char* what) {
        runtime::spawn(
            strand, std::move(loop), what,
            [weak = weak_from_this(), what = std::string(what)](std::exception_ptr error) {
                if (auto self = weak.lock()) {
                    self->fail(what + " 실패: " + runtime::describe(error), true);
                }
            });
    }

    void start_writing() {
        if (!writing && !queue.empty() && state != State::Pausing) {
            writing = true;
            runtime::spawn(strand, write_loop(shared_from_this()), "Socket.IO 쓰기",
                           [weak = weak_from_this()](std::exception_ptr error) {
                               // Ends the connection like any other write error.
                               if (auto self = weak.lock()) {
                                   self->writing = false;
                                   self->fail("쓰기 실패: " + runtime::describe(error), true);
                               }
                           });
        }
    }

    // ---- WebSocket ----------------------------------------------------------------------------

    // Connects the WebSocket's stream (through the proxy's tunnel when there is one) and makes the
    // WebSocket handshake.
    runtime::Task<SocketIoResult<void>> open_websocket() {
        const auto use = asio::as_tuple(asio::use_awaitable);
        auto tunnel = transport.open_tunnel(beast::get_lowest_layer(ws));
        if (auto t = co_await std::move(tunnel); !t) {
            co_return t.error();
        }
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = options.connect_timeout;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws.set_option(limits);
        const auto host = transport.host();
        const auto path = transport.target("websocket");
        auto [hec] = co_await ws.async_handshake(host, path, use);
        if (hec) {
            co_return SocketIoError{SocketIoError::Kind::handshake,
                                    "WebSocket 핸드셰이크 실패: " + hec.message()};
        }
        ws.text(true);
        co_return SocketIoResult<void>{};
    }

    // ---- the running connection --------------------------------------------------------------

    static runtime::Task<void> write_loop(std::shared_ptr<Impl> self) {
        while (!self->queue.empty() && !self->closed && self->state != State::Pausing) {
            // One WebSocket frame, or one POST with as many packets as the server takes at once.
            std::vector<std::shared_ptr<Outgoing>> batch;
            std::size_t size = 0;
            while (!self->queue.empty()) {
                auto& next = self->queue.front();
                if (next->abandoned) {
                    self->queue.pop_front();
                    continue;
                }
                const auto added = next->frame.size() + (batch.empty() ? 0 : 1);
                if (!batch.empty() &&
                    (!self->http_transport() || size + added > self->transport.max_payload())) {
                    break;
                }
                size += added;
                batch.push_back(std::move(next));
                self->queue.pop_front();
            }
            if (batch.empty()) {
                break;
            }
            // A write that stalls for as long as a missing heartbeat would means a dead peer.
            self->write_deadline.start(self->ping_interval + self->ping_timeout,
                                       [weak = self->weak_from_this()] {
                                           if (auto s = weak.lock()) {
                                               s->fail("쓰기 시간 초과", true);
                                           }
                                       });
            std::string failure;
            if (self->http_transport()) {
                std::vector<std::string_view> packets;
                packets.reserve(batch.size());
                for (const auto& out : batch) {
                    packets.emplace_back(out->frame);
                }
                auto send = self->transport.post(engineio::join_payload(packets));
                if (auto r = co_await std::move(send); !r) {
                    failure = r.error().text;
                }
            } else {
                self->ws.text(true);
                auto [ec, n] = co_await self->ws.async_write(asio::buffer(batch.front()->frame),
                                                             asio::as_tuple(asio::use_awaitable));
                if (ec) {
                    failure = ec.message();
                }
            }
            self->write_deadline.finish();
            const error_code ec = !failure.empty() || self->closed
                                      ? error_code(asio::error::not_connected)
                                      : error_code();
            for (const auto& out : batch) {
                complete(out, ec);
            }
            if (!failure.empty()) {
                self->fail("쓰기 실패: " + failure, true);
                break;
            }
        }
        self->writing = false;
        self->pause_signal.cancel();
    }

    static runtime::Task<void> websocket_read_loop(std::shared_ptr<Impl> self) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] =
                co_await self->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                if (ec == websocket::error::closed) {
                    self->fail("서버가 연결을 닫음", false);
                } else {
                    self->fail("읽기 실패: " + ec.message(), true);
                }
                co_return;
            }
            if (self->ws.got_text()) {
                const auto data = buffer.cdata();
                self->on_message(
                    std::string_view(static_cast<const char*>(data.data()), data.size()));
            }
            buffer.consume(buffer.size());
            if (self->closed) {
                co_return;
            }
        }
    }

    // One GET after the other until the connection ends or the upgrade pauses polling.
    static runtime::Task<void> poll_loop(std::shared_ptr<Impl> self) {
        while (!self->received.empty() && !self->closed) {
            auto packet = std::move(self->received.front());
            self->received.pop_front();
            self->on_message(packet);
        }
        while (!self->closed && (self->state == State::Polling || self->state == State::Probing)) {
            self->polling = true;
            auto get = self->transport.get();
            auto payload = co_await std::move(get);
            self->polling = false;
            if (self->closed) {
                break;
            }
            if (!payload) {
                self->fail("폴링 실패: " + payload.error().text, true);
                break;
            }
            for (const auto& packet : engineio::split_payload(*payload)) {
                self->on_message(packet);
                if (self->closed) {
                    break;
                }
            }
        }
        self->pause_signal.cancel();
    }

    // The probe and the switch, while the polling transport goes on. A failed probe leaves the
    // connection on polling; a failure after the switch has begun ends the connection.
    static runtime::Task<void> upgrade(std::shared_ptr<Impl> self) {
        const auto use = asio::as_tuple(asio::use_awaitable);
        self->state = State::Probing;
        asio::steady_timer limit(self->strand, self->options.connect_timeout);
        limit.async_wait([weak = self->weak_from_this()](error_code ec) {
            if (auto s = weak.lock(); s && !ec && s->state == State::Probing) {
                beast::get_lowest_layer(s->ws).close();
            }
        });
        auto open_ws = self->open_websocket();
        auto probed = co_await std::move(open_ws);
        beast::flat_buffer buffer;
        if (probed && !self->closed) {
            auto [wec, written] = co_await self->ws.async_write(asio::buffer("2probe", 6), use);
            if (!wec) {
                auto [rec, read] = co_await self->ws.async_read(buffer, use);
                if (rec || beast::buffers_to_string(buffer.cdata()) != "3probe") {
                    probed = SocketIoError{SocketIoError::Kind::handshake, "probe"};
                }
            } else {
                probed = SocketIoError{SocketIoError::Kind::handshake, "probe"};
            }
        }
        limit.cancel();
        if (self->closed) {
            co_return;
        }
        if (!probed) {
            beast::get_lowest_layer(self->ws).close();
            self->state = State::Polling;
            co_return;
        }
        // Pause: no new request starts; the poll and the POST in flight end first, so that
        // nothing sent or received over polling can overtake what follows on the WebSocket.
        self->state = State::Pausing;
        while (!self->closed && (self->polling || self->writing)) {
            self->pause_signal.expires_at(Clock::time_point::max());
            co_await self->pause_signal.async_wait(use);
        }
        if (self->closed) {
            co_return;
        }
        auto [uec, n] = co_await self->ws.async_write(asio::buffer("5", 1), use);
        if (self->closed) {
            co_return;
        }
        if (uec) {
            // The server has not switched: polling resumes where it stopped.
            beast::get_lowest_layer(self->ws).close();
            self->state = State::Polling;
            self->run_loop(poll_loop(self), "Socket.IO 폴링");
            self->start_writing();
            co_return;
        }
        self->state = State::WebSocket;
        self->on_websocket = true;
        self->transport.close_poll();
        self->transport.close_post();
        self->run_loop(websocket_read_loop(self), "Socket.IO 읽기");
        self->start_writing();
    }

    void on_message(std::string_view text) {
        if (text.empty()) {
            return;
        }
        switch (text[0]) {
            case '2': {  // Engine.IO ping: answer with a pong
                arm_heartbeat();
                auto pong = std::make_shared<Outgoing>();
                pong->frame = "3";
                enqueue(std::move(pong));
                return;
            }
            case '1':
                fail("서버가 Engine.IO 세션을 닫음", false);
                return;
            case '4':
                on_socketio_packet(text.substr(1));
                return;
            default:
                return;  // noop (6) and anything else
        }
    }

    void on_socketio_packet(std::string_view text) {
        const auto packet = socketio::parse_packet(text);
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
                fail("서버가 네임스페이스 연결을 끊음", false);
                return;
            case 4:  // CONNECT_ERROR
                if (options.on_error) {
                    options.on_error(packet->data);
                }
                return;
            default:
                return;  // events from the server are not listened to
        }
    }

    // After close(): a close frame, or the Engine.IO close packet over polling, bounded to one
    // second; the streams are closed either way.
    static runtime::Task<void> close_gracefully(std::shared_ptr<Impl> impl) {
        asio::steady_timer limit(impl->strand, std::chrono::seconds(1));
        limit.async_wait([weak = impl->weak_from_this()](error_code ec) {
            if (auto s = weak.lock(); s && !ec) {
                s->close_streams();
            }
        });
        if (impl->state == State::WebSocket) {
            co_await impl->ws.async_close(websocket::close_code::normal,
                                          asio::as_tuple(asio::use_awaitable));
        } else {
            auto bye = impl->transport.post("1");
            co_await std::move(bye);
        }
        limit.cancel();
        impl->close_streams();
    }

    // ---- opening -----------------------------------------------------------------------------

    // The whole opening, on the strand; every wait is bounded by one deadline. On success the
    // connection is live when this returns: heartbeat armed, reading under way, the upgrade
    // started when there is one to make.
    runtime::Task<SocketIoResult<void>> handshake() {
        auto self = shared_from_this();
        auto timed_out = std::make_shared<bool>(false);
        asio::steady_timer deadline(strand, options.connect_timeout);
        deadline.async_wait([weak = weak_from_this(), timed_out](error_code ec) {
            auto s = weak.lock();
            if (ec || !s || s->open) {
                return;
            }
            *timed_out = true;
            s->close_streams();
        });
        SocketIoResult<void> result = SocketIoError{SocketIoError::Kind::connection, "연결 안 됨"};
        if (options.transports != SocketIoTransports::websocket_only) {
            state = State::Polling;
            auto steps = handshake_steps();
            result = co_await std::move(steps);
        }
        if (options.transports == SocketIoTransports::websocket_only ||
            (!result && !*timed_out &&
             options.transports == SocketIoTransports::polling_then_upgrade &&
             refuses_polling(result.error()))) {
            transport.close_poll();
            transport.close_post();
            transport.set_sid({});
            received.clear();
            state = State::WebSocket;
            auto steps = handshake_steps();
            result = co_await std::move(steps);
        }
        deadline.cancel();
        if (*timed_out) {
            result = SocketIoError{SocketIoError::Kind::timeout, "연결 시간 초과"};
        }
        if (!result) {
            closed = true;
            close_streams();
            co_return result;
        }
        open = true;
        arm_heartbeat();
        if (state == State::WebSocket) {
            on_websocket = true;
            run_loop(websocket_read_loop(self), "Socket.IO 읽기");
        } else {
            run_loop(poll_loop(self), "Socket.IO 폴링");
            if (websocket_offered &&
                options.transports == SocketIoTransports::polling_then_upgrade) {
                run_loop(upgrade(self), "Socket.IO 업그레이드");
            }
        }
        co_return result;
    }

    // The packets of one read: one WebSocket message, or one poll's payload.
    runtime::Task<SocketIoResult<std::vector<std::string>>> read_packets(
        beast::flat_buffer& buffer) {
        if (state != State::WebSocket) {
            auto get = transport.get();
            auto payload = co_await std::move(get);
            if (!payload) {
                co_return payload.error();
            }
            co_return engineio::split_payload(*payload);
        }
        buffer.consume(buffer.size());
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return SocketIoError{SocketIoError::Kind::connection, "읽기 실패: " + ec.message()};
        }
        co_return std::vector<std::string>{beast::buffers_to_string(buffer.cdata())};
    }

    runtime::Task<SocketIoResult<void>> write_packet(std::string text) {
        if (state != State::WebSocket) {
            auto send = transport.post(std::move(text));
            if (auto r = co_await std::move(send); !r) {
                co_return r.error();
            }
            co_return SocketIoResult<void>{};
        }
        auto [ec, n] =
            co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return SocketIoError{SocketIoError::Kind::connection, "쓰기 실패: " + ec.message()};
        }
        co_return SocketIoResult<void>{};
    }

    runtime::Task<SocketIoResult<void>> handshake_steps() {
        if (state == State::WebSocket) {
            auto open_ws = open_websocket();
            if (auto o = co_await std::move(open_ws); !o) {
                co_return o.error();
            }
        }
        beast::flat_buffer buffer;
        auto first_read = read_packets(buffer);
        auto first = co_await std::move(first_read);
        if (!first) {
            co_return first.error();
        }
        const auto& open_text = first->front();
        if (open_text.empty() || open_text[0] != '0') {
            co_return SocketIoError{SocketIoError::Kind::handshake,
                                    "Engine.IO open 패킷이 아님: " + open_text.substr(0, 64)};
        }
        auto open_packet = engineio::parse_open_packet(std::string_view(open_text).substr(1));
        if (!open_packet) {
            co_return SocketIoError{SocketIoError::Kind::handshake,
                                    "Engine.IO open 패킷 형식 오류"};
        }
        transport.set_sid(std::move(open_packet->sid));
        ping_interval = open_packet->ping_interval.value_or(ping_interval);
        ping_timeout = open_packet->ping_timeout.value_or(ping_timeout);
        transport.set_max_payload(open_packet->max_payload.value_or(transport.max_payload()));
        websocket_offered = websocket_offered || open_packet->websocket_offered;
        std::deque<std::string> packets(first->begin() + 1, first->end());

        auto send_connect = write_packet("40");
        if (auto w = co_await std::move(send_connect); !w) {
            co_return w.error();
        }
        for (;;) {
            if (packets.empty()) {
                auto read = read_packets(buffer);
                auto more = co_await std::move(read);
                if (!more) {
                    co_return more.error();
                }
                packets.insert(packets.end(), more->begin(), more->end());
            }
            const auto text = std::move(packets.front());
            packets.pop_front();
            if (text == "2") {
                auto send_pong = write_packet("3");
                if (auto w = co_await std::move(send_pong); !w) {
                    co_return w.error();
                }
                continue;
            }
            if (text.starts_with("1")) {
                co_return SocketIoError{SocketIoError::Kind::refused,
                                        "서버가 Engine.IO 세션을 닫음"};
            }
            if (!text.starts_with("4")) {
                continue;
            }
            const auto packet = socketio::parse_packet(std::string_view(text).substr(1));
            if (!packet || packet->nsp != "/") {
                continue;
            }
            if (packet->type == 0) {
                received = std::move(packets);  // what came along is read once polling runs
                co_return SocketIoResult<void>{};
            }
            if (packet->type == 4) {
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
    close();
}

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
        proxy = co_await std::move(lookup);
    }
    auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor, std::move(options), std::move(*endpoint),
                                       std::move(proxy));
    // Made in its own statement, then awaited (docs/CONTRIBUTING.md, "Coroutines").
    auto handshake = impl->handshake();
    auto result = co_await asio::co_spawn(impl->strand, std::move(handshake), asio::use_awaitable);
    if (!result) {
        co_return result.error();
    }
    co_return std::shared_ptr<SocketIoClient>(new SocketIoClient(std::move(impl)));
}

namespace {

runtime::Task<SocketIoResult<void>> send_frame(const std::shared_ptr<SocketIoClient::Impl>& impl,
                                               std::string frame,
                                               std::function<void()> on_strand_before) {
    auto out = std::make_shared<Outgoing>();
    out->frame = std::move(frame);
    out->done = std::make_shared<DoneChannel>(co_await asio::this_coro::executor, 1);
    asio::post(impl->strand, [impl, out, before = std::move(on_strand_before)] {
        if (impl->closed) {
            SocketIoClient::Impl::complete(out, asio::error::not_connected);
            return;
        }
        if (out->frame.size() > impl->transport.max_payload()) {
            SocketIoClient::Impl::complete(out, asio::error::message_size);
            return;
        }
        if (before) {
            before();
        }
        impl->enqueue(out);
    });
    auto [ec] = co_await out->done->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        out->abandoned = true;
        co_return SocketIoError{SocketIoError::Kind::connection, describe(ec)};
    }
    co_return SocketIoResult<void>{};
}

}  // namespace

runtime::Task<SocketIoResult<void>> SocketIoClient::emit(std::string_view event,
                                                         std::string_view json_argument) {
    auto frame = socketio::event_packet(event, json_argument, std::nullopt);
    std::function<void()> nothing;
    auto send = send_frame(m_impl, std::move(frame), std::move(nothing));
    auto result = co_await std::move(send);
    co_return result;
}

runtime::Task<SocketIoResult<void>> SocketIoClient::emit_with_ack(
    std::string_view event, std::string_view json_argument, std::chrono::milliseconds ack_timeout,
    AckHandler on_ack) {
    const auto id = m_impl->next_ack_id.fetch_add(1);
    auto frame = socketio::event_packet(event, json_argument, id);
    auto impl = m_impl;
    std::function<void()> register_ack = [impl, id, ack_timeout, on_ack]() mutable {
        impl->register_ack(id, ack_timeout, std::move(on_ack));
    };
    auto send = send_frame(m_impl, std::move(frame), std::move(register_ack));
    auto result = co_await std::move(send);
    if (!result) {
        // The packet never went out: drop a registered acknowledgement so it cannot fire later.
        asio::post(impl->strand, [impl, id] {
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
    return m_impl->on_websocket ? "websocket" : "polling";
}

void SocketIoClient::close() {
    auto impl = m_impl;
    asio::post(impl->strand, [impl] {
        if (impl->closed) {
            return;
        }
        const bool writing = impl->writing;
        impl->fail("연결 종료", false, true);
        if (writing) {
            return;  // the socket is closed already; a close frame cannot follow a cut write
        }
        runtime::spawn(impl->strand, Impl::close_gracefully(impl), "Socket.IO 종료");
    });
}

const std::string& SocketIoClient::sid() const {
    return m_impl->transport.sid();
}
std::chrono::milliseconds SocketIoClient::ping_interval() const {
    return m_impl->ping_interval;
}
std::chrono::milliseconds SocketIoClient::ping_timeout() const {
    return m_impl->ping_timeout;
}

}  // namespace vantora::protocol
