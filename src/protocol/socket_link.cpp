/*
 * Keeps one Socket.IO connection to the service open and delivers reports over it, or by an HTTPS
 * form post when there is no connection or the emit fails. The connection loop connects, puts the
 * handle into a mutex-guarded cell, announces the agent and then checks the cell periodically,
 * backing off before it connects again. The keep-alive loop and the deliveries copy the handle out
 * of the cell and use it without holding the lock. Status has its own mutex, which is not held
 * together with the cell's. Firing the stop signal ends both loops, while deliveries do not look
 * at it.
 */
#include "protocol/socket_link.hpp"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <functional>
#include <limits>

#include "http/proxy.hpp"
#include "log/log.hpp"
#include "runtime/timing.hpp"
#include "text/json_string.hpp"

namespace vantora::protocol {

namespace {

constexpr std::string_view k_target = "VantoraHelper::protocol::sender";

// Reports from this size on are large enough that the heap they leave behind is worth handing
// back to the system once they are sent (see give_back_memory).
constexpr std::size_t k_large_report = std::size_t{8} << 20;

// glibc keeps freed heap blocks below 64 KiB (such as a walk's values) resident, and trims only
// when a larger block is freed: without a trim the agent would stay at several times the size of
// a large report after sending it.
void give_back_memory(bool large) {
    if (large) {
        ::malloc_trim(0);
    }
}

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Doubles from one unit and levels off: 0 failures give 1 unit, 3 give 8, 5 give 32, and 6 or more
// give 64 capped to 60. Limiting the exponent first keeps the shift within range for a large
// failure count.
std::chrono::milliseconds backoff_delay(unsigned failures, std::chrono::milliseconds unit) {
    const unsigned exponent = std::min(failures, 6U);
    const unsigned factor = std::min(1U << exponent, 60U);
    return unit * factor;
}

std::shared_ptr<SocketLink> SocketLink::create(runtime::Executor executor, std::string socketio_url,
                                               std::string fallback_url, std::string guid,
                                               std::shared_ptr<http::Client> http,
                                               SocketLinkTiming timing) {
    return std::shared_ptr<SocketLink>(new SocketLink(std::move(executor), std::move(socketio_url),
                                                      std::move(fallback_url), std::move(guid),
                                                      std::move(http), timing));
}

// The executor is copied, not moved, into m_executor because the limiter and the stop signal still
// need it. The limiter starts with 4 permits, which bounds the deliveries that hold report texts
// in memory at once.
SocketLink::SocketLink(runtime::Executor executor, std::string socketio_url,
                       std::string fallback_url, std::string guid,
                       std::shared_ptr<http::Client> http, SocketLinkTiming timing)
    : m_executor(executor),
      m_socketio_url(std::move(socketio_url)),
      m_fallback_url(std::move(fallback_url)),
      m_guid(std::move(guid)),
      m_http(std::move(http)),
      m_timing(timing),
      m_limiter(executor, 4) {
    auto [sender, receiver] = runtime::make_stop_signal(executor);
    m_stop_sender = std::move(sender);
    m_stop = std::move(receiver);
}

bool SocketLink::connected() const {
    std::lock_guard lock(m_cell_mutex);
    return m_connection && m_connection->is_open();
}

LinkStatus SocketLink::status() const {
    // Taken before the status lock, so the two mutexes are not nested.
    auto connection = this->connection();
    LinkStatus out;
    {
        std::lock_guard lock(m_status_mutex);
        out = m_status;
    }
    // The handle decides, not the stored status: the loop notices a lost connection only at its
    // next check, so until then m_status can still carry connected_since for a connection that has
    // ended.
    out.connected = connection && connection->is_open();
    if (out.connected) {
        out.transport = std::string(connection->transport());
        out.next_attempt.reset();
    } else {
        out.connected_since.reset();
    }
    // The counters are separate atomics outside the lock, so a report finishing meanwhile may show
    // in one and not yet in the status copied above.
    out.reports_sent = m_sent.load();
    out.reports_sent_fallback = m_sent_fallback.load();
    out.reports_undelivered = m_undelivered.load();
    return out;
}

// Serves failed attempts and lost connections alike. `next_in` has to be the delay the loop sleeps
// next, or the announced time of the next attempt would be wrong.
void SocketLink::note_attempt_failed(std::string why, std::chrono::milliseconds next_in) {
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(m_status_mutex);
    m_status.last_failure_at = now;
    m_status.last_failure = std::move(why);
    m_status.next_attempt = now + next_in;
    m_status.connected_since.reset();
}

// The last failure is left in place, so status can still tell why the link was down before.
void SocketLink::note_connected() {
    std::lock_guard lock(m_status_mutex);
    m_status.connected_since = std::chrono::system_clock::now();
    m_status.next_attempt.reset();
}

std::shared_ptr<SocketIoClient> SocketLink::connection() const {
    std::lock_guard lock(m_cell_mutex);
    return m_connection;
}

void SocketLink::store_connection(std::shared_ptr<SocketIoClient> connection) {
    std::lock_guard lock(m_cell_mutex);
    std::swap(m_connection, connection);
    // the older handle (if any) is released after the lock
}

void SocketLink::clear_dead_connection() {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is free
    // again before the handle is released, which may run the client's destructor.
    std::shared_ptr<SocketIoClient> old;  // released after the lock
    std::lock_guard lock(m_cell_mutex);
    // The is_open check protects a newer, live connection when the close handler of an older one
    // arrives late.
    if (m_connection && !m_connection->is_open()) {
        old = std::move(m_connection);
        m_connection.reset();
    }
}

void SocketLink::stop() {
    // Fired before the cell is emptied, so a loop that wakes to an empty cell sees the stop and
    // ends instead of treating it as a lost connection.
    m_stop_sender.fire();
    std::shared_ptr<SocketIoClient> old;
    {
        std::lock_guard lock(m_cell_mutex);
        old = std::move(m_connection);
        m_connection.reset();
    }
    if (old) {
        // Closed outside the lock. Deliveries that copied the handle earlier still hold a valid
        // object, but their emits now fail and go to the fallback.
        old->close();
    }
}

void SocketLink::send_report(Report report) {
    // The lambda takes the link and the report as parameters instead of capturing them: parameters
    // live in the coroutine's frame, whereas captures would vanish with the temporary lambda at
    // its first suspension. The shared pointer keeps the link alive until the delivery ends.
    runtime::spawn(
        m_executor,
        [](std::shared_ptr<SocketLink> self, Report report) -> runtime::Task<void> {
            auto delivery = self->deliver(std::move(report));
            co_await std::move(delivery);
        }(shared_from_this(), std::move(report)),
        "report send");
}

runtime::Task<void> SocketLink::deliver(Report report) {
    // Waits while four other deliveries are running. The permit is held to the end of the
    // function, fallback included.
    auto permit = co_await m_limiter.acquire();
    // Worked out now because the report is moved away before the last use of this flag.
    const bool large = report.data.size() >= k_large_report;
    // The producer has dropped the walk this report was made of; its many value-sized blocks
    // are freed but still resident until trimmed, and the texts below would come on top.
    give_back_memory(large);
    auto argument = agentdata_argument(report);
    // The fallback is not tried for a report with invalid text; it is dropped and none of the
    // three counters changes.
    if (!argument) {
        log::warn(k_target, "페이로드 직렬화 실패: {}", argument.error().message());
        co_return;
    }
    if (auto connection = this->connection()) {
        // Made in their own statements, then awaited (docs/CONTRIBUTING.md, "Coroutines").
        // The limit is on the wait for the write: a report whose write has started is sent or
        // fails with it, so it never reaches the service over both ways.
        AckHandler ignore_ack = [](SocketIoResult<std::string>) {};
        // emit_limit is given twice, first as the acknowledgement time-out and then as the limit
        // on waiting in the queue. The client takes the argument as a view, so it has to stay in
        // this frame until the emit has been awaited.
        auto emit = connection->emit_with_ack("agentdata", *argument, m_timing.emit_limit,
                                              std::move(ignore_ack), m_timing.emit_limit);
        auto result = co_await std::move(emit);
        // Success means the packet was written. The acknowledgement is not waited for, and its
        // handler does nothing, so a missing answer does not trigger the fallback.
        if (result) {
            m_sent.fetch_add(1);
            give_back_memory(large);
            co_return;
        }
        if (result.error().kind == SocketIoError::Kind::timeout) {
            log::debug(k_target, "Socket ACK 타임아웃");
        } else {
            log::debug(k_target, "Socket emit 에러: {}", result.error().message());
        }
    }
    // The fallback needs the data once more, not the Socket.IO text.
    std::string().swap(*argument);
    // The report is moved in, so its data is not duplicated for the form.
    auto post = post_fallback(std::move(report));
    const bool posted = co_await std::move(post);
    (posted ? m_sent_fallback : m_undelivered).fetch_add(1);
    give_back_memory(large);
}

// One attempt without a retry. A transport error and a non-success status both give false, which
// the caller counts as undelivered.
runtime::Task<bool> SocketLink::post_fallback(Report report) {
    http::RequestOptions options;
    // Only the status matters here, so an error body need not be read.
    options.read_body_on_error = false;
    auto form = report_form(std::move(report));
    auto post = m_http->post_form(m_fallback_url, std::move(form), options);
    auto response = co_await std::move(post);
    if (!response) {
        log::debug(k_target, "HTTP 폴백 실패: {}", response.error().message());
        co_return false;
    }
    if (!response->success()) {
        log::debug(k_target, "HTTP 폴백 응답 코드: {}", response->status_text());
        co_return false;
    }
    co_return true;
}

// Reads the cell, so the new connection must be stored first. The emit runs as its own task and
// does not hold up supervision; its outcome is not checked, and a failed announcement is not
// repeated on the same connection.
void SocketLink::on_open() {
    auto connection = this->connection();
    if (!connection) {
        return;
    }
    const auto payload = "{\"guid\":" + text::json_string(m_guid) + ",\"version\":\"" +
                         std::string(k_agent_version) + "\"}";
    runtime::spawn(
        m_executor,
        [](std::shared_ptr<SocketIoClient> connection, std::string payload,
           std::chrono::milliseconds limit) -> runtime::Task<void> {
            auto emit = connection->emit("create", payload);
            auto limited = runtime::with_timeout(std::move(emit), limit);
            co_await std::move(limited);
        }(std::move(connection), payload, m_timing.emit_limit),
        "create emit");
}

namespace {

// The socket link goes out through the same proxy as the HTTP requests would. `chosen` gets
// the proxy's "host:port" (empty: direct) for the status command.
runtime::Task<std::optional<http::Proxy>> socket_proxy(
    std::shared_ptr<http::ProxyResolver> resolver, std::string url,
    std::function<void(std::string)> chosen) {
    auto resolving = resolver->resolve(std::move(url));
    auto proxy = co_await std::move(resolving);
    // Reported before the connection is attempted, so status names the proxy even when the attempt
    // through it fails.
    chosen(proxy.direct() ? std::string() : proxy.label());
    if (proxy.direct()) {
        // An empty optional tells the client to connect directly.
        co_return std::nullopt;
    }
    co_return proxy;
}

}  // namespace

runtime::Task<void> SocketLink::connection_loop() {
    using namespace boost::asio::experimental::awaitable_operators;
    // Counts failures since the last successful connection and so sets the back-off.
    unsigned failures = 0;
    while (!m_stop.fired()) {
        SocketIoOptions options;
        options.connect_timeout = m_timing.connect_timeout;
        // Uses the HTTP client's own resolver when it has one, otherwise the system's. The
        // callbacks hold the link weakly: the link owns the connection and the connection owns
        // these options, so a strong pointer would keep both alive forever.
        options.proxy = [resolver = m_http->options().proxy ? m_http->options().proxy
                                                            : http::ProxyResolver::system(),
                         weak_link = weak_from_this()](std::string url) {
            auto chosen = [weak = weak_link](std::string label) {
                if (auto self = weak.lock()) {
                    std::lock_guard lock(self->m_status_mutex);
                    self->m_status.proxy = std::move(label);
                }
            };
            return socket_proxy(resolver, std::move(url), std::move(chosen));
        };
        options.on_error = [](const std::string& payload) {
            log::debug(k_target, "소켓 에러 이벤트: {}", payload);
        };
        options.on_close = [weak = weak_from_this()] {
            // The handler runs before the connection object can be told apart from a newer one,
            // so the cell drops whatever handle it holds that is no longer open.
            if (auto self = weak.lock()) {
                self->clear_dead_connection();
            }
        };
        auto connect = SocketIoClient::connect(m_socketio_url, std::move(options));
        auto result = co_await std::move(connect);
        // A stop during the attempt could not close this connection, as it was not in the cell
        // yet; it has to be closed here.
        if (m_stop.fired()) {
            if (result) {
                (*result)->close();
            }
            co_return;
        }
        if (!result) {
            log::debug(k_target, "연결 실패 (시도 #{}): {}", failures + 1,
                       result.error().message());
            note_attempt_failed(result.error().message(),
                                backoff_delay(failures, m_timing.backoff_unit));
        } else {
            // The order matters: on_open takes the handle from the cell, and resetting the
            // failures makes the first retry after a later drop wait one unit.
            store_connection(*result);
            note_connected();
            log::info(k_target, "소켓 연결 성공");
            failures = 0;
            on_open();
            for (;;) {
                // Whichever finishes first cancels the other, so stop() does not have to wait out
                // the period.
                co_await (runtime::sleep_for(m_timing.supervision_period) || m_stop.wait());
                if (m_stop.fired()) {
                    co_return;
                }
                // True for a closed handle and also for a cell that the close handler has already
                // emptied.
                if (!connected()) {
                    clear_dead_connection();
                    log::warn(k_target, "소켓 끊김 — 재연결 시도");
                    note_attempt_failed("연결 끊김",
                                        backoff_delay(failures, m_timing.backoff_unit));
                    break;
                }
            }
        }
        // `failures` has not changed since the attempt was noted, so this sleep matches the
        // announced time. It is raised afterwards: failed attempts in a row wait 1, 2, 4 units and
        // so on.
        co_await (runtime::sleep_for(backoff_delay(failures, m_timing.backoff_unit)) ||
                  m_stop.wait());
        // Wrapping round to 0 would restart the back-off at its shortest delay.
        if (failures < std::numeric_limits<unsigned>::max()) {
            ++failures;
        }
    }
}

// The first ping follows a full period after the start, not after a connect. Without a connection
// the turn is skipped, and since the emit is awaited here, pings do not overlap.
runtime::Task<void> SocketLink::keep_alive_loop() {
    using namespace boost::asio::experimental::awaitable_operators;
    for (;;) {
        co_await (runtime::sleep_for(m_timing.ping_app_period) || m_stop.wait());
        if (m_stop.fired()) {
            co_return;
        }
        auto connection = this->connection();
        if (!connection) {
            continue;
        }
        const auto payload = "{\"ts\":" + std::to_string(unix_millis()) + "}";
        auto emit = connection->emit("ping_app", payload);
        auto limited = runtime::with_timeout(std::move(emit), m_timing.emit_limit);
        co_await std::move(limited);
    }
}

runtime::Task<void> run_socket_link(std::shared_ptr<SocketLink> link) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Finishes when both loops have returned; the link is held by this frame until then.
    co_await (link->connection_loop() && link->keep_alive_loop());
}

}  // namespace vantora::protocol
