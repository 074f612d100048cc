#include "protocol/socketio_client.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace vantora::protocol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace socketio {

std::optional<Packet> parse_packet(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '4') {
        return std::nullopt;  // binary packets (5, 6) are not used by this client
    }
    Packet p;
    p.type = text[0] - '0';
    std::size_t i = 1;
    if (i < text.size() && text[i] == '/') {
        const auto comma = text.find(',', i);
        if (comma == std::string_view::npos) {
            p.nsp = std::string(text.substr(i));
            return p;
        }
        p.nsp = std::string(text.substr(i, comma - i));
        i = comma + 1;
    }
    const auto digits_begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    if (i > digits_begin) {
        std::uint64_t id = 0;
        const auto* first = text.data() + digits_begin;
        const auto [ptr, ec] = std::from_chars(first, text.data() + i, id);
        if (ec != std::errc{}) {
            return std::nullopt;
        }
        p.id = id;
    }
    p.data = std::string(text.substr(i));
    return p;
}

std::string event_packet(std::string_view event, std::string_view json_argument,
                         std::optional<std::uint64_t> ack_id) {
    const auto name = nlohmann::json(std::string(event)).dump();
    std::string out;
    out.reserve(name.size() + json_argument.size() + 24);
    out += "42";
    if (ack_id) {
        out += std::to_string(*ack_id);
    }
    out += '[';
    out += name;
    out += ',';
    out += json_argument;
    out += ']';
    return out;
}

}  // namespace socketio

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Clock = std::chrono::steady_clock;
using DoneChannel = asio::experimental::concurrent_channel<void(error_code)>;

struct Endpoint {
    std::string host;
    std::string port;
    std::string target;
};

SocketIoResult<Endpoint> parse_url(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("ws://")) {
        rest = url.substr(5);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return SocketIoError{"지원하지 않는 주소: " + std::string(url)};
    }
    const auto slash = rest.find('/');
    const auto authority = rest.substr(0, slash);
    Endpoint e;
    e.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string_view port = "80";
    std::string_view host = authority;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return SocketIoError{"잘못된 주소: " + std::string(url)};
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.empty()) {
        return SocketIoError{"잘못된 주소: " + std::string(url)};
    }
    e.host = std::string(host);
    e.port = std::string(port);
    return e;
}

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
    Impl(const asio::any_io_executor& executor, SocketIoOptions opts)
        : strand(asio::make_strand(executor)),
          ws(strand),
          heartbeat(strand),
          write_deadline(strand),
          options(std::move(opts)) {}

    Strand strand;
    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer heartbeat;
    asio::steady_timer write_deadline;
    SocketIoOptions options;

    // Set during the handshake, read-only afterwards.
    std::string sid;
    std::chrono::milliseconds ping_interval{25000};
    std::chrono::milliseconds ping_timeout{20000};
    std::size_t max_payload = 1000000;

    std::atomic<bool> open{false};
    std::atomic<std::uint64_t> next_ack_id{0};

    // Guarded by the strand.
    bool closed = false;
    bool writing = false;
    Clock::time_point heartbeat_deadline{};
    std::deque<std::shared_ptr<Outgoing>> queue;
    std::unordered_map<std::uint64_t, PendingAck> acks;

    static void complete(const std::shared_ptr<Outgoing>& out, error_code ec) {
        if (out->done) {
            out->done->try_send(ec);
        }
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
        write_deadline.cancel();
        if (!by_user || writing) {
            beast::get_lowest_layer(ws).close();
        }
        auto pending = std::move(acks);
        acks.clear();
        for (auto& [id, ack] : pending) {
            ack.timer->cancel();
            if (ack.handler) {
                ack.handler(SocketIoError{reason});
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
                handler(SocketIoError{"ACK 타임아웃"});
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
        if (!writing) {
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

    static runtime::Task<void> write_loop(std::shared_ptr<Impl> self) {
        while (!self->queue.empty()) {
            auto out = std::move(self->queue.front());
            self->queue.pop_front();
            if (out->abandoned) {
                continue;
            }
            // A write that stalls for as long as a missing heartbeat would means a dead peer.
            self->write_deadline.expires_after(self->ping_interval + self->ping_timeout);
            self->write_deadline.async_wait([weak = self->weak_from_this()](error_code ec) {
                if (auto s = weak.lock(); s && !ec) {
                    s->fail("쓰기 시간 초과", true);
                }
            });
            self->ws.text(true);
            auto [ec, n] = co_await self->ws.async_write(asio::buffer(out->frame),
                                                         asio::as_tuple(asio::use_awaitable));
            self->write_deadline.cancel();
            if (!ec && self->closed) {
                ec = asio::error::not_connected;
            }
            complete(out, ec);
            if (ec) {
                self->fail("쓰기 실패: " + ec.message(), true);
                break;
            }
        }
        self->writing = false;
    }

    static runtime::Task<void> read_loop(std::shared_ptr<Impl> self) {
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
                return;  // noop, upgrade and anything else are of no use on a WebSocket-only
                         // session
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

    // A close frame after close(), bounded to one second; the socket is closed either way.
    static runtime::Task<void> close_gracefully(std::shared_ptr<Impl> impl) {
        asio::steady_timer limit(impl->strand, std::chrono::seconds(1));
        limit.async_wait([weak = impl->weak_from_this()](error_code ec) {
            if (auto s = weak.lock(); s && !ec) {
                beast::get_lowest_layer(s->ws).close();
            }
        });
        co_await impl->ws.async_close(websocket::close_code::normal,
                                      asio::as_tuple(asio::use_awaitable));
        limit.cancel();
        beast::get_lowest_layer(impl->ws).close();
    }

    // The whole opening, on the strand; every wait is bounded by one deadline. On success the
    // connection is live when this returns: heartbeat armed, read loop running.
    runtime::Task<SocketIoResult<void>> handshake(Endpoint endpoint) {
        auto self = shared_from_this();
        auto resolver = std::make_shared<tcp::resolver>(strand);
        auto timed_out = std::make_shared<bool>(false);
        asio::steady_timer deadline(strand, options.connect_timeout);
        deadline.async_wait([weak = weak_from_this(), resolver, timed_out](error_code ec) {
            auto s = weak.lock();
            if (ec || !s || s->open) {
                return;
            }
            *timed_out = true;
            resolver->cancel();
            beast::get_lowest_layer(s->ws).close();
        });
        auto result = co_await handshake_steps(endpoint, *resolver);
        deadline.cancel();
        if (*timed_out) {
            result = SocketIoError{"연결 시간 초과"};
        }
        if (!result) {
            closed = true;
            beast::get_lowest_layer(ws).close();
            co_return result;
        }
        open = true;
        arm_heartbeat();
        runtime::spawn(strand, read_loop(self), "Socket.IO 읽기",
                       [weak = weak_from_this()](std::exception_ptr error) {
                           if (auto self = weak.lock()) {
                               self->fail("읽기 실패: " + runtime::describe(error), true);
                           }
                       });
        co_return result;
    }

    runtime::Task<SocketIoResult<void>> handshake_steps(const Endpoint& endpoint,
                                                        tcp::resolver& resolver) {
        const auto use = asio::as_tuple(asio::use_awaitable);
        auto [rec, results] = co_await resolver.async_resolve(endpoint.host, endpoint.port, use);
        if (rec) {
            co_return SocketIoError{"주소 확인 실패: " + rec.message()};
        }
        auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(results, use);
        if (cec) {
            co_return SocketIoError{"TCP 연결 실패: " + cec.message()};
        }
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = options.connect_timeout;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws.set_option(limits);
        const auto host = endpoint.host.find(':') != std::string::npos
                              ? "[" + endpoint.host + "]:" + endpoint.port
                              : endpoint.host + ":" + endpoint.port;
        auto [hec] = co_await ws.async_handshake(host, endpoint.target, use);
        if (hec) {
            co_return SocketIoError{"WebSocket 핸드셰이크 실패: " + hec.message()};
        }
        ws.text(true);

        beast::flat_buffer buffer;
        auto read_text = [&]() -> runtime::Task<SocketIoResult<std::string>> {
            buffer.consume(buffer.size());
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return SocketIoError{"읽기 실패: " + ec.message()};
            }
            co_return SocketIoResult<std::string>(boost::system::in_place_value,
                                                  beast::buffers_to_string(buffer.cdata()));
        };
        auto write_text = [&](std::string text) -> runtime::Task<SocketIoResult<void>> {
            auto [ec, n] =
                co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return SocketIoError{"쓰기 실패: " + ec.message()};
            }
            co_return SocketIoResult<void>{};
        };

        auto first = co_await read_text();
        if (!first) {
            co_return first.error();
        }
        if (first->empty() || (*first)[0] != '0') {
            co_return SocketIoError{"Engine.IO open 패킷이 아님: " + first->substr(0, 64)};
        }
        const auto open_packet = nlohmann::json::parse(first->substr(1), nullptr, false);
        if (!open_packet.is_object() || !open_packet.contains("sid") ||
            !open_packet["sid"].is_string()) {
            co_return SocketIoError{"Engine.IO open 패킷 형식 오류"};
        }
        sid = open_packet["sid"].get<std::string>();
        if (const auto it = open_packet.find("pingInterval");
            it != open_packet.end() && it->is_number_unsigned()) {
            ping_interval = std::chrono::milliseconds(it->get<std::uint64_t>());
        }
        if (const auto it = open_packet.find("pingTimeout");
            it != open_packet.end() && it->is_number_unsigned()) {
            ping_timeout = std::chrono::milliseconds(it->get<std::uint64_t>());
        }
        if (const auto it = open_packet.find("maxPayload");
            it != open_packet.end() && it->is_number_unsigned()) {
            max_payload = it->get<std::size_t>();
        }

        auto send_connect = write_text("40");
        if (auto w = co_await std::move(send_connect); !w) {
            co_return w.error();
        }
        for (;;) {
            auto text = co_await read_text();
            if (!text) {
                co_return text.error();
            }
            if (*text == "2") {
                auto send_pong = write_text("3");
                if (auto w = co_await std::move(send_pong); !w) {
                    co_return w.error();
                }
                continue;
            }
            if (text->starts_with("1")) {
                co_return SocketIoError{"서버가 Engine.IO 세션을 닫음"};
            }
            if (!text->starts_with("4")) {
                continue;
            }
            const auto packet = socketio::parse_packet(std::string_view(*text).substr(1));
            if (!packet || packet->nsp != "/") {
                continue;
            }
            if (packet->type == 0) {
                co_return SocketIoResult<void>{};
            }
            if (packet->type == 4) {
                if (options.on_error) {
                    options.on_error(packet->data);
                }
                co_return SocketIoError{"연결 거부: " + packet->data};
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
    auto endpoint = parse_url(url);
    if (!endpoint) {
        co_return endpoint.error();
    }
    auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor, std::move(options));
    // Made in its own statement, then awaited (docs/CONTRIBUTING.md, "Coroutines").
    auto handshake = impl->handshake(std::move(*endpoint));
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
        if (out->frame.size() > impl->max_payload) {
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
        co_return SocketIoError{describe(ec)};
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
    return m_impl->sid;
}
std::chrono::milliseconds SocketIoClient::ping_interval() const {
    return m_impl->ping_interval;
}
std::chrono::milliseconds SocketIoClient::ping_timeout() const {
    return m_impl->ping_timeout;
}

}  // namespace vantora::protocol
