/*
 * Runs the connectivity checks side by side and turns each into a line holding a verdict, a Korean
 * explanation and the time taken. run_checks pairs each check with a prepared timeout line, starts
 * them on one executor and joins them in planned order, whichever finishes first. The HTTPS and
 * Socket.IO checks probe the first hop, host or proxy, and go on to the real client when that
 * works. The FTP port test blocks, so the concurrent run moves it through run_blocking, while
 * check_ftp_port_now calls the same judgement directly. checks_answer folds the lines into JSON.
 */
#include "status/checks.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "http/client.hpp"
#include "http/proxy.hpp"
#include "http/url.hpp"
#include "network/name_resolver.hpp"
#include "network/public_ip.hpp"
#include "platform/port_holder.hpp"
#include "protocol/socketio_client.hpp"
#include "runtime/task_handle.hpp"
#include "runtime/timing.hpp"
#include "snmp/snmp_error.hpp"
#include "status/status_json.hpp"
#include "text/utf8.hpp"

namespace vantora::status {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// sysDescr.0 of the standard MIB-2 system group. An answer to it shows that the address, the port
// and the credentials all fit.
constexpr std::string_view k_sys_descr = ".1.3.6.1.2.1.1.1.0";

// Measured on the steady clock, so a change of the system time during a check cannot distort the
// result. Fractions are cut: 1.9 ms gives 1.
std::int64_t millis_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Dividing by 1000.0 keeps the fraction, so 2500 ms reads "2.5초".
std::string seconds_text(std::chrono::milliseconds limit) {
    return fmt::format("{}초", limit.count() / 1000.0);
}

// The system's words for the usual network failures, said the way a technician acts on them.
std::string network_error_text(const boost::system::error_code& ec) {
    namespace error = asio::error;
    if (ec == error::connection_refused) {
        return "연결 거부 — 그 주소와 포트에서 듣는 서버가 없습니다";
    }
    // The second code is the resolver's temporary failure; both lead the technician to the same
    // DNS settings.
    if (ec == error::host_not_found || ec == error::host_not_found_try_again) {
        return "이름을 찾을 수 없습니다 — DNS 설정이나 호스트 이름을 확인하세요";
    }
    if (ec == error::network_unreachable || ec == error::host_unreachable) {
        return "네트워크에 닿을 수 없습니다 — 경로나 방화벽을 확인하세요";
    }
    if (ec == error::timed_out) {
        return "응답 없음 (시간 초과) — 방화벽이 막고 있을 수 있습니다";
    }
    return ec.message();
}

// What an HTTP client failure means, with curl's own words kept at the end.
std::string http_error_text(const http::Error& error, const http::Proxy& proxy) {
    const auto& text = error.text;
    const auto has = [&text](std::string_view word) {
        return text.find(word) != std::string::npos;
    };
    // The kind is tested before the words, so a timeout whose text mentions a proxy or SSL is
    // still reported as a timeout.
    if (error.kind == http::Error::Kind::Timeout) {
        return "HTTPS 응답 없음 (시간 초과): " + text;
    }
    if (has("certificate") || has("SSL") || has("TLS")) {
        return "TLS 인증서를 믿을 수 없습니다 (만료, 다른 이름, 모르는 발급자): " + text;
    }
    // These words count when a proxy was chosen for the address; on a direct connection the text
    // falls through to the general failure. 407 is HTTP's "Proxy Authentication Required".
    if (!proxy.direct() && (has("proxy") || has("CONNECT") || has("407"))) {
        return "프록시 " + proxy.label() + " 가 요청을 거부했습니다: " + text;
    }
    return "HTTPS 요청 실패: " + text;
}

// The Socket.IO client asks for a proxy as the agent's link does.
runtime::Task<std::optional<http::Proxy>> socketio_proxy(
    std::shared_ptr<http::ProxyResolver> resolver, std::string url) {
    auto finding = resolver->resolve(std::move(url));
    auto proxy = co_await std::move(finding);
    // A direct connection is expressed as nullopt here, not as a Proxy object.
    if (proxy.direct()) {
        co_return std::nullopt;
    }
    co_return proxy;
}

// The line starts as a failure with 0 ms, so a check that returns early reports failure unless it
// has set ok itself.
CheckLine line(std::string name, std::string target) {
    CheckLine out;
    out.name = std::move(name);
    out.target = std::move(target);
    return out;
}

std::string via(const http::Proxy& proxy) {
    return proxy.direct() ? std::string("직접 연결") : "프록시 " + proxy.label() + " 경유";
}

// The first hop towards an address: its own host and port, or the proxy chosen for it.
struct Hop {
    std::string host;
    std::string port;
    // Changes the wording of the messages in reach, not how the connection is made.
    bool is_proxy = false;
};

Hop first_hop(const std::string& url, const http::Proxy& proxy) {
    // With a proxy the URL's own host is not looked up from here: the connection goes to the
    // proxy, so that is what has to be reachable.
    if (!proxy.direct()) {
        return {proxy.host, proxy.port, true};
    }
    auto parts = http::split_url(url).value_or(http::UrlParts{});
    if (parts.port.empty()) {
        parts.port = parts.scheme == "https" || parts.scheme == "wss" ? "443" : "80";
    }
    return {std::move(parts.host), std::move(parts.port), false};
}

// Name resolution and TCP connect to host:port (the proxy's when one applies); empty when both
// worked, else what failed.
runtime::Task<std::string> reach(std::string host, std::string port, bool is_proxy,
                                 std::chrono::milliseconds limit) {
    const auto executor = co_await asio::this_coro::executor;
    // The agent's own resolver: the limit ends the wait even when the DNS server never answers,
    // and no check's lookup waits for another's (or for the link's).
    network::NameResolver resolver(executor);
    auto resolving = resolver.resolve(host, port, limit);
    const auto resolved = co_await std::move(resolving);
    const std::string who = is_proxy ? "프록시 " + host : host;
    // Handled before the general case because network_error_text would blame a firewall for
    // timed_out, while here it is the DNS server that stayed silent.
    if (!resolved && resolved.error() == asio::error::timed_out) {
        co_return who + " 이름 풀이 시간 초과 — DNS 서버가 답하지 않습니다";
    }
    if (!resolved) {
        co_return who + " 이름 풀이 실패: " + network_error_text(resolved.error());
    }
    tcp::socket socket(executor);
    // A coroutine lambda reads its captures from the closure object, not from its own frame. The
    // named variable keeps that object alive while the connect is suspended, and socket and
    // resolved live in this frame for the same reason.
    auto connecting = [&]() -> runtime::Task<boost::system::error_code> {
        // async_connect tries the resolved endpoints in turn until one accepts. as_tuple hands the
        // error back as a value instead of throwing it.
        auto [ec, endpoint] =
            co_await asio::async_connect(socket, *resolved, asio::as_tuple(asio::use_awaitable));
        co_return ec;
    };
    // The connect gets the full limit again after the lookup, so with the default step of 4 s this
    // function can take about 8 s.
    auto connected = co_await runtime::with_timeout(connecting(), limit);
    const std::string where = (is_proxy ? "프록시 " : "") + host + ":" + port;
    // Two layers: an empty result means the time ran out, while a result holding an error code
    // means the connect itself failed.
    if (!connected) {
        co_return where + " TCP 연결 시간 초과 — 방화벽이 막고 있을 수 있습니다";
    }
    if (*connected) {
        co_return where + " TCP 연결 실패: " + network_error_text(*connected);
    }
    // The socket closes as this frame ends. It was a probe, and the HTTP or Socket.IO client opens
    // its own connection afterwards.
    co_return std::string();
}

// The proxy the agent chooses for `url`, and the first hop (the URL's host, or that proxy)
// reached: `failure` says what failed, empty when name resolution and TCP connect both worked.
struct Reached {
    http::Proxy proxy;
    std::string failure;
};

runtime::Task<Reached> reach_first_hop(CheckContext context, std::string url) {
    auto resolving = context.proxy->resolve(url);
    auto proxy = co_await std::move(resolving);
    // The hop holds copies of the proxy's host and port, so moving the proxy into the result below
    // is fine.
    const auto hop = first_hop(url, proxy);
    auto reaching = reach(hop.host, hop.port, hop.is_proxy, context.step_limit);
    auto failure = co_await std::move(reaching);
    co_return Reached{std::move(proxy), std::move(failure)};
}

runtime::Task<CheckLine> check_endpoint(CheckContext context, std::string name, std::string url) {
    const auto start = Clock::now();
    auto out = line(std::move(name), url);
    auto reaching = reach_first_hop(context, url);
    auto reached = co_await std::move(reaching);
    const auto& proxy = reached.proxy;
    if (!reached.failure.empty()) {
        out.detail = std::move(reached.failure);
        out.millis = millis_since(start);
        co_return out;
    }
    http::ClientOptions options;
    // With the defaults this is 8 s on top of up to 8 s for the first hop. The sum can pass the 12
    // s of check_limit, in which case limited ends the check first.
    options.timeout = context.step_limit * 2;
    // A redirect is already an answer from the server in question; following it would test another
    // address.
    options.follow_redirects = false;
    options.verify_tls = true;
    options.proxy = context.proxy;
    auto client = http::Client::create(options);
    if (!client) {
        out.detail = client.error().message();
        co_return out;
    }
    http::RequestOptions request;
    request.read_body_on_error = false;
    auto getting = (*client)->get(url, request);
    auto response = co_await std::move(getting);
    out.millis = millis_since(start);
    if (!response) {
        out.detail = http_error_text(response.error(), proxy);
        co_return out;
    }
    // Any HTTP status passes, even 404 or 503, because the check is about the path and not the
    // page. The claim of a valid certificate rests on verify_tls and on run_checks building https
    // addresses.
    out.ok = true;
    out.detail =
        fmt::format("HTTP {} 응답, TLS 인증서 유효, {}", response->status_text(), via(proxy));
    co_return out;
}

runtime::Task<CheckLine> check_socketio(CheckContext context) {
    const auto start = Clock::now();
    const auto url = context.endpoints.socketio_url();
    auto out = line("Socket.IO 서버", url);
    // The same first steps as the endpoints, so a refusal reads the same way.
    auto reaching = reach_first_hop(context, url);
    auto reached = co_await std::move(reaching);
    const auto& chosen = reached.proxy;
    if (!reached.failure.empty()) {
        out.detail = std::move(reached.failure);
        out.millis = millis_since(start);
        co_return out;
    }
    protocol::SocketIoOptions options;
    options.connect_timeout = context.step_limit * 2;
    // Captures the shared resolver rather than the context, so the callback stays usable for as
    // long as the client keeps it.
    options.proxy = [resolver = context.proxy](std::string address) {
        return socketio_proxy(resolver, std::move(address));
    };
    auto connecting = protocol::SocketIoClient::connect(url, std::move(options));
    auto connected = co_await std::move(connecting);
    if (!connected) {
        out.millis = millis_since(start);
        out.detail = "핸드셰이크 실패 (" + via(chosen) + "): " + connected.error().message();
        co_return out;
    }
    // The upgrade to WebSocket follows the open; give it a moment to happen.
    const auto client = *connected;
    // At most 30 waits of 100 ms, so 3 s. The loop ends early once the transport is WebSocket or
    // the connection closes.
    for (int i = 0; i < 30 && client->is_open() && client->transport() != "websocket"; ++i) {
        co_await runtime::sleep_for(std::chrono::milliseconds(100));
    }
    // Copied before close(), so the detail names the transport used while the connection was up.
    const std::string transport(client->transport());
    client->close();
    out.millis = millis_since(start);
    // A session without the WebSocket upgrade still passes; the detail adds a remark about it.
    out.ok = true;
    out.detail =
        "핸드셰이크 성공, 전송 방식 " + transport +
        (transport == "websocket" ? "" : " (WebSocket 업그레이드 안 됨 — 프록시가 막는지 확인)") +
        ", " + via(chosen);
    co_return out;
}

runtime::Task<CheckLine> check_public_address(CheckContext context) {
    const auto start = Clock::now();
    const auto urls = context.endpoints.public_ip_urls();
    // A provisional target: on success it is replaced by the address of the service that answered.
    auto out = line("공인 주소 조회", urls.empty() ? std::string() : urls.front());
    http::ClientOptions options;
    // The limit applies to each request. Three silent services at the default 4 s use up the whole
    // 12 s of the check.
    options.timeout = context.step_limit;
    options.proxy = context.proxy;
    auto client = http::Client::create(options);
    if (!client) {
        out.detail = client.error().message();
        co_return out;
    }
    std::string first_failure;
    for (const auto& url : urls) {
        http::RequestOptions request;
        request.read_body_on_error = false;
        auto getting = (*client)->get(url, request);
        auto response = co_await std::move(getting);
        std::string failure;
        if (!response) {
            failure = response.error().message();
        } else if (!response->success()) {
            failure = "HTTP " + response->status_text();
        } else if (auto address = network::find_ipv4_address(response->text())) {
            // The first answer with an IPv4 address ends the search. A successful status without
            // one counts as that service's failure, and the next is asked.
            out.ok = true;
            out.target = url;
            out.detail = "공인 주소 " + *address + " (" + url + ")";
            out.millis = millis_since(start);
            co_return out;
        } else {
            failure = "답에 IPv4 주소가 없습니다";
        }
        // The first failure is kept for the detail; later ones are dropped to keep the line short.
        if (first_failure.empty()) {
            first_failure = url + ": " + failure;
        }
    }
    out.millis = millis_since(start);
    out.detail = "어느 조회 서비스도 주소를 알려 주지 않았습니다 — " + first_failure;
    co_return out;
}

// The lowest port a process without privilege may bind in this network namespace.
unsigned unprivileged_port_start(const std::filesystem::path& file) {
    std::ifstream in(file);
    unsigned start = 0;
    // A file holding 0 returns 0. No port is below that, so the unit's rule then excludes nothing.
    if (in >> start) {
        return start;
    }
    return 1024;
}

CheckLine judge_ftp_port(std::uint16_t port, int agent_pid, bool for_system_unit,
                         const std::filesystem::path& port_start_file) {
    const auto start = Clock::now();
    auto out = line("로컬 FTP 포트", "0.0.0.0:" + std::to_string(port));
    // Binding here would only tell what root may do; the unit's agent would fail to start.
    if (for_system_unit) {
        const auto lowest = unprivileged_port_start(port_start_file);
        // With the limit at 1024, port 21 is refused here without a bind, while 2121 goes on to
        // the bind below.
        if (port < lowest) {
            out.millis = millis_since(start);
            out.detail = fmt::format(
                "포트 {}은(는) {} 미만이라 시스템 서비스(vantora-helper.service)는 열 수 "
                "없습니다 — 설정에서 {} 이상을 쓰세요",
                port, lowest, lowest);
            return out;
        }
    }
    // The context is not run: the acceptor needs one to be constructed, and the calls on it are
    // synchronous.
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    // Each step runs if the one before it worked, so ec still holds the first failure when the
    // outcome is judged.
    if (!ec) {
        // Lets the bind succeed while old connections on the port linger in TIME_WAIT. On Linux a
        // socket that is listening there still makes it fail.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(tcp::endpoint(tcp::v4(), port), ec);
    }
    // Releases the port before the result is reported, so the agent can take it.
    acceptor.close();
    out.millis = millis_since(start);
    if (!ec) {
        out.ok = true;
        out.detail = fmt::format("포트 {} 비어 있음 — FTP 서버를 시작할 수 있습니다", port);
        return out;
    }
    if (ec == asio::error::access_denied) {
        out.detail = fmt::format(
            "포트 {}은(는) 1024 미만이라 root 만 열 수 있습니다 — 설정에서 1024 이상을 쓰세요",
            port);
        return out;
    }
    if (ec != asio::error::address_in_use) {
        out.detail = ec.message();
        return out;
    }
    int pid = 0;
    const auto holder = platform::port_holder(port, pid);
    // The test for 0 matters: with no agent known and no holder found, both numbers are 0 and
    // would otherwise match.
    if (agent_pid != 0 && pid == agent_pid) {
        out.ok = true;
        out.detail = fmt::format("포트 {}: 이 사용자의 에이전트가 FTP 서버로 듣고 있습니다", port);
    } else if (!holder.empty()) {
        // The port is taken and the holder could be named. An empty name leads to the last case,
        // which points to a command that can show it with more rights.
        out.detail = fmt::format(
            "포트 {}을(를) 다른 프로그램이 쓰고 있습니다: {} — 그 프로그램을 "
            "끄거나 FTP 포트를 바꾸세요",
            port, holder);
    } else {
        out.detail = fmt::format(
            "포트 {}을(를) 다른 프로그램이 쓰고 있습니다 (어떤 프로그램인지 "
            "볼 권한 없음 — sudo ss -ltnp 로 확인)",
            port);
    }
    return out;
}

runtime::Task<CheckLine> check_ftp_port(CheckContext context) {
    // Copies the four values it needs, so the work does not refer to this coroutine's frame.
    // Running it as blocking work keeps the bind and the search for the holder from holding up the
    // other checks.
    auto work = [port = context.ftp_port, pid = context.agent_pid,
                 for_unit = context.for_system_unit, file = context.unprivileged_port_start_file] {
        return judge_ftp_port(port, pid, for_unit, file);
    };
    auto checked = co_await runtime::run_blocking(std::move(work));
    co_return checked;
}

runtime::Task<CheckLine> check_device(CheckContext context, std::string address) {
    const auto start = Clock::now();
    auto out = line("SNMP 장비", address);
    boost::system::error_code ec;
    // Accepts a literal IP address; a host name is refused without a lookup.
    const auto device = asio::ip::make_address(address, ec);
    if (ec) {
        out.detail = "IP 주소가 아닙니다";
        co_return out;
    }
    // The agent's own reading: its credential sets in order, or "public" over SNMPv1 then SNMPv2c.
    const bool configured = context.snmp_credentials.has_value();
    snmp::Reader reader([sets = context.snmp_credentials] { return sets; }, context.snmp_port);
    auto checking = reader.check(device, std::string(k_sys_descr));
    const auto attempts = co_await std::move(checking);
    out.millis = millis_since(start);
    // Each set tried and what came of it; the secrets are never part of it.
    const auto tried = [&](const snmp::Attempt& a) {
        return fmt::format("'{}' ({}): {}", text::to_utf8_lossy(a.set_name), a.kind,
                           a.answer ? "응답" : a.answer.error().message());
    };
    std::string failures;
    for (const auto& attempt : attempts) {
        // Failures are collected when sets are configured. The built-in "public" attempts get one
        // general message instead.
        if (!attempt.answer && configured) {
            failures += (failures.empty() ? "" : "; ") + tried(attempt);
        }
    }
    // The last attempt decides: if it holds an answer the device passes, and earlier failures are
    // listed after it as tried first.
    if (!attempts.empty() && attempts.back().answer) {
        const auto& answered = attempts.back();
        out.ok = true;
        auto text = text::to_utf8_lossy(*answered.answer);
        if (text.size() > 200) {
            // The cut is at 200 bytes and can split a character: after 66 Hangul syllables of 3
            // bytes, 198 in all, the 67th loses its last byte. The second conversion repairs that
            // broken tail.
            text = text::to_utf8_lossy(std::string_view(text).substr(0, 200)) + "…";
        }
        if (!configured) {
            out.detail = fmt::format("sysDescr \"{}\" ({}, {}ms)", text, answered.kind, out.millis);
        } else {
            out.detail =
                fmt::format("sysDescr \"{}\" (인증 정보 '{}', {}, {}ms){}", text,
                            text::to_utf8_lossy(answered.set_name), answered.kind, out.millis,
                            failures.empty() ? "" : " — 먼저 시도: " + failures);
        }
        co_return out;
    }
    if (!configured) {
        out.detail = fmt::format(
            "응답 없음 ({}ms) — 장비의 SNMP 가 꺼져 있거나 커뮤니티가 public 이 "
            "아니거나 방화벽이 UDP 161 을 막습니다",
            out.millis);
    } else if (attempts.empty()) {
        // Sets exist but none was tried for this address, so nothing can be said about whether the
        // device answers.
        out.detail =
            "이 주소에 맞는 SNMP 인증 정보가 없습니다 (인증 정보의 networks 를 확인하세요)";
    } else {
        out.detail = fmt::format("응답 없음 ({}ms) — {}", out.millis, failures);
    }
    co_return out;
}

// Bounds a check as a whole, whatever its inner steps allow. The prepared line supplies name and
// target when the check yields none.
runtime::Task<CheckLine> limited(runtime::Task<CheckLine> check, CheckLine on_timeout,
                                 std::chrono::milliseconds limit) {
    auto result = co_await runtime::with_timeout(std::move(check), limit);
    if (result) {
        co_return std::move(*result);
    }
    on_timeout.detail = "제한 시간 " + seconds_text(limit) + " 안에 끝나지 않았습니다";
    // Reports the limit itself, not a measured time.
    on_timeout.millis = limit.count();
    co_return on_timeout;
}

}  // namespace

CheckLine check_ftp_port_now(const CheckContext& context) {
    return judge_ftp_port(context.ftp_port, context.agent_pid, context.for_system_unit,
                          context.unprivileged_port_start_file);
}

runtime::Task<std::vector<CheckLine>> run_checks(CheckContext context,
                                                 std::vector<std::string> addresses) {
    // Must come before any check is created: they use context.proxy without testing it, and their
    // copies then share this one resolver.
    if (!context.proxy) {
        context.proxy = http::ProxyResolver::system();
    }
    const auto executor = co_await asio::this_coro::executor;
    const auto& hosts = context.endpoints;
    // Port "8000" adds ":8000" to the address; an empty one adds nothing, which leaves HTTPS's
    // default 443.
    const auto origin = [](const std::string& host, const char* port) {
        return "https://" + network::url_host(host) + (*port ? std::string(":") + port : "") + "/";
    };
    struct Planned {
        runtime::Task<CheckLine> task;
        CheckLine on_timeout;
    };
    std::vector<Planned> planned;
    const auto endpoint = [&](std::string name, std::string url) {
        // Built before the next line moves name into the check.
        auto timeout_line = line(name, url);
        planned.push_back({check_endpoint(context, std::move(name), url), std::move(timeout_line)});
    };
    endpoint("장비 목록 서버", origin(hosts.counting_server, "8000"));
    endpoint("보고 HTTPS 폴백 서버", origin(hosts.counting_server, ""));
    endpoint("CloudFTP 웹 서버", origin(hosts.cloudftp_web, ""));
    endpoint("서비스 요청 서버", origin(hosts.service_request, ""));
    // The name repeats the one the check gives its own line, so a timeout appears under the same
    // label.
    planned.push_back({check_socketio(context), line("Socket.IO 서버", hosts.socketio_url())});
    planned.push_back({check_public_address(context), line("공인 주소 조회", "")});
    planned.push_back({check_ftp_port(context), line("로컬 FTP 포트", "")});
    for (auto& address : addresses) {
        planned.push_back({check_device(context, address), line("SNMP 장비", address)});
    }
    std::vector<runtime::TaskHandle<CheckLine>> running;
    running.reserve(planned.size());
    for (auto& p : planned) {
        // The task is moved out, but on_timeout is copied because the join below needs it again.
        // Starting every task before the first join makes the total wait that of the slowest
        // check, not the sum.
        running.emplace_back(executor,
                             limited(std::move(p.task), p.on_timeout, context.check_limit), "점검");
    }
    std::vector<CheckLine> lines;
    for (std::size_t i = 0; i < running.size(); ++i) {
        auto joined = co_await running[i].join();
        if (joined) {
            lines.push_back(std::move(*joined));
        } else {
            // The check ended without a line of its own. The prepared one takes its place, so the
            // result keeps one line per planned check.
            auto failed = planned[i].on_timeout;
            failed.detail = "점검 중 오류";
            lines.push_back(std::move(failed));
        }
    }
    co_return lines;
}

std::string checks_answer(const std::vector<CheckLine>& lines, std::string_view ran_in) {
    nlohmann::ordered_json out;
    out[key::k_ran_in] = ran_in;
    // Starts as true, so an empty list counts as passed; one failed line turns it false for good.
    bool all = true;
    auto checks = nlohmann::ordered_json::array();
    for (const auto& l : lines) {
        all = all && l.ok;
        checks.push_back({{key::k_name, l.name},
                          {key::k_target, l.target},
                          {key::k_ok, l.ok},
                          {key::k_detail, l.detail},
                          {key::k_millis, l.millis}});
    }
    out[key::k_passed] = all;
    out[key::k_checks] = std::move(checks);
    // Compact output with non-ASCII text left as it is. Bytes that are not valid UTF-8, possible
    // in messages from the system, become U+FFFD instead of making dump throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantora::status
