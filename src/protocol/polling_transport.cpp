#include "protocol/polling_transport.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <tuple>

#include "http/url.hpp"

namespace vantora::protocol::engineio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// One name lookup of the server or proxy host. The opening's own deadline cancels it sooner;
// this bounds the lookups of a running connection's later requests.
constexpr auto k_lookup_limit = std::chrono::seconds(10);
}  // namespace

std::string Endpoint::url() const {
    return "http://" + http::join_host_port(host, port) + path;
}

SocketIoResult<Endpoint> parse_endpoint(std::string_view url) {
    const auto parts = http::split_url(url);
    if (parts && parts->scheme != "ws" && parts->scheme != "http") {
        return SocketIoError{SocketIoError::Kind::address,
                             "지원하지 않는 주소: " + std::string(url)};
    }
    if (!parts || parts->host.empty()) {
        return SocketIoError{SocketIoError::Kind::address, "잘못된 주소: " + std::string(url)};
    }
    Endpoint e;
    e.host = parts->host;
    e.port = parts->port.empty() ? "80" : parts->port;
    std::string_view target = parts->target;
    const auto question = target.find('?');
    e.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        auto query = target.substr(question + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const auto param = query.substr(0, amp);
            const auto name = param.substr(0, param.find('='));
            if (!name.empty() && name != "EIO" && name != "transport" && name != "sid" &&
                name != "t") {
                e.query += '&';
                e.query += param;
            }
            query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        }
    }
    return e;
}

PollingTransport::PollingTransport(const Strand& strand, Endpoint endpoint,
                                   std::optional<http::Proxy> proxy)
    : m_endpoint(std::move(endpoint)),
      m_proxy(std::move(proxy)),
      m_resolver(strand),
      m_poll(strand),
      m_post(strand) {}

std::string PollingTransport::host() const {
    return http::join_host_port(m_endpoint.host, m_endpoint.port);
}

std::string PollingTransport::target(std::string_view transport) {
    auto t = m_endpoint.path + "?EIO=4&transport=" + std::string(transport);
    if (!m_sid.empty()) {
        t += "&sid=" + m_sid;
    }
    if (transport == "polling") {
        // Proxies and caches must never answer a poll from a copy.
        t += "&t=" + std::to_string(++m_request_count);
    }
    return t + m_endpoint.query;
}

runtime::Task<SocketIoResult<std::string>> PollingTransport::get() {
    auto request = exchange(m_poll, bhttp::verb::get, {});
    auto result = co_await std::move(request);
    co_return result;
}

runtime::Task<SocketIoResult<void>> PollingTransport::post(std::string payload) {
    auto request = exchange(m_post, bhttp::verb::post, std::move(payload));
    if (auto r = co_await std::move(request); !r) {
        co_return r.error();
    }
    co_return SocketIoResult<void>{};
}

// Connects a stream to the server, or to the proxy when there is one.
runtime::Task<SocketIoResult<void>> PollingTransport::connect(beast::tcp_stream& stream) {
    const auto use = asio::as_tuple(asio::use_awaitable);
    const auto& host = m_proxy ? m_proxy->host : m_endpoint.host;
    const auto& port = m_proxy ? m_proxy->port : m_endpoint.port;
    const auto via = m_proxy ? "프록시 " + m_proxy->label() + " " : std::string();
    auto resolving = m_resolver.resolve(host, port, k_lookup_limit);
    const auto resolved = co_await std::move(resolving);
    if (!resolved) {
        const auto& rec = resolved.error();
        co_return SocketIoError{
            SocketIoError::Kind::unreachable,
            via + (rec == asio::error::timed_out ? std::string("주소 확인 시간 초과")
                                                 : "주소 확인 실패: " + rec.message())};
    }
    auto [cec, ep] = co_await stream.async_connect(*resolved, use);
    if (cec) {
        co_return SocketIoError{SocketIoError::Kind::unreachable,
                                via + "TCP 연결 실패: " + cec.message()};
    }
    stream.socket().set_option(tcp::no_delay(true));
    co_return SocketIoResult<void>{};
}

// One request of the polling transport; the body of a 200 answer.
runtime::Task<SocketIoResult<std::string>> PollingTransport::exchange(Channel& channel,
                                                                      bhttp::verb verb,
                                                                      std::string body) {
    const auto use = asio::as_tuple(asio::use_awaitable);
    if (!channel.stream.socket().is_open()) {
        channel.buffer.clear();
        auto connecting = connect(channel.stream);
        if (auto c = co_await std::move(connecting); !c) {
            co_return c.error();
        }
    }
    const auto server = host();
    auto path = target("polling");
    // Through a proxy a plain request names the whole address.
    bhttp::request<bhttp::string_body> request{verb, m_proxy ? "http://" + server + path : path,
                                               11};
    request.set(bhttp::field::host, server);
    request.set(bhttp::field::accept, "*/*");
    if (m_proxy) {
        if (auto credentials = m_proxy->authorization(); !credentials.empty()) {
            request.set(bhttp::field::proxy_authorization, credentials);
        }
        // Proxies may drop a kept connection at any moment after an answer (tinyproxy does at
        // once); a request sent into that gap would be lost or, retried, repeated. One
        // connection per request through a proxy leaves no such gap.
        request.set(bhttp::field::connection, "close");
    }
    if (verb == bhttp::verb::post) {
        request.set(bhttp::field::content_type, "text/plain;charset=UTF-8");
        request.body() = std::move(body);
    }
    request.prepare_payload();
    auto [wec, written] = co_await bhttp::async_write(channel.stream, request, use);
    if (wec) {
        channel.stream.close();
        co_return SocketIoError{SocketIoError::Kind::http, "HTTP 요청 실패: " + wec.message()};
    }
    bhttp::response_parser<bhttp::string_body> parser;
    // The server answers one poll with everything it has buffered; a little more than its own
    // packet limit is plenty.
    parser.body_limit(std::max<std::size_t>(m_max_payload, 1000000) * 4);
    auto [rec, read] = co_await bhttp::async_read(channel.stream, channel.buffer, parser, use);
    if (rec) {
        channel.stream.close();
        co_return SocketIoError{SocketIoError::Kind::http, "HTTP 응답 읽기 실패: " + rec.message()};
    }
    auto response = parser.release();
    if (m_proxy || !response.keep_alive()) {
        channel.stream.close();
    }
    if (response.result_int() != 200) {
        auto text = "HTTP " + std::to_string(response.result_int());
        if (m_proxy && response.result_int() == 407) {
            text += " (프록시 " + m_proxy->label() + " 인증 요구)";
        }
        co_return SocketIoError{SocketIoError::Kind::http_status,
                                text + ": " + response.body().substr(0, 128),
                                response.result_int()};
    }
    co_return SocketIoResult<std::string>(boost::system::in_place_value,
                                          std::move(response.body()));
}

runtime::Task<SocketIoResult<void>> PollingTransport::open_tunnel(beast::tcp_stream& stream) {
    const auto use = asio::as_tuple(asio::use_awaitable);
    auto connecting = connect(stream);
    if (auto c = co_await std::move(connecting); !c) {
        co_return c.error();
    }
    if (!m_proxy) {
        co_return SocketIoResult<void>{};
    }
    const auto server = host();
    bhttp::request<bhttp::empty_body> request{bhttp::verb::connect, server, 11};
    request.set(bhttp::field::host, server);
    if (auto credentials = m_proxy->authorization(); !credentials.empty()) {
        request.set(bhttp::field::proxy_authorization, credentials);
    }
    auto [wec, written] = co_await bhttp::async_write(stream, request, use);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);  // a CONNECT answer has no body
    error_code rec = wec;
    if (!rec) {
        std::tie(rec, std::ignore) = co_await bhttp::async_read_header(stream, buffer, parser, use);
    }
    if (rec) {
        co_return SocketIoError{SocketIoError::Kind::proxy,
                                "프록시 " + m_proxy->label() + " CONNECT 실패: " + rec.message()};
    }
    if (parser.get().result_int() != 200) {
        co_return SocketIoError{SocketIoError::Kind::proxy,
                                "프록시 " + m_proxy->label() + " CONNECT 거부: HTTP " +
                                    std::to_string(parser.get().result_int())};
    }
    co_return SocketIoResult<void>{};
}

}  // namespace vantora::protocol::engineio
