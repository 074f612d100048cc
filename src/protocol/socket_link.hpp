#pragma once
// The socket link: the agent's one Socket.IO connection to the service. It announces the agent
// on every new connection ("create"), keeps it alive ("ping_app"), carries reports
// ("agentdata") and posts a report over HTTPS to the counting server when the Socket.IO path
// fails.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "protocol/report.hpp"
#include "protocol/socketio_client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/stop_signal.hpp"
#include "version.hpp"

namespace vantora::protocol {

/// Intervals of the link. The defaults are the product's; tests shorten them.
struct SocketLinkTiming {
    /// Back-off after the n-th failure is min(2^min(n, 6), 60) of this unit.
    std::chrono::milliseconds backoff_unit{std::chrono::seconds(1)};
    /// How often the connection loop looks into the connection cell.
    std::chrono::milliseconds supervision_period{std::chrono::seconds(1)};
    /// Period of the "ping_app" keep-alive.
    std::chrono::milliseconds ping_app_period{std::chrono::seconds(30)};
    /// Limit on one emit call ("create"/"ping_app"); for "agentdata", the limit on its wait for
    /// the write (a report whose write has started goes out or fails with it) and the
    /// acknowledgement time-out it asks for.
    std::chrono::milliseconds emit_limit{std::chrono::seconds(3)};
    /// Limit on opening one Socket.IO connection (the client's own default).
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
};

/// What the link has seen since start-up, for the status command. Times are wall-clock.
struct LinkStatus {
    using TimePoint = std::chrono::system_clock::time_point;
    bool connected = false;
    /// "websocket" or "polling" while connected.
    std::string transport;
    /// "host:port" of the proxy the last attempt went through; empty: direct.
    std::string proxy;
    std::optional<TimePoint> connected_since;
    /// The last failed attempt or lost connection, and why.
    std::optional<TimePoint> last_failure_at;
    std::string last_failure;
    /// When the next attempt is due while not connected.
    std::optional<TimePoint> next_attempt;
    std::uint64_t reports_sent = 0;           // over Socket.IO
    std::uint64_t reports_sent_fallback = 0;  // by the HTTPS form post
    std::uint64_t reports_undelivered = 0;
};

/// The version announced in "create".
inline constexpr std::string_view k_agent_version = VANTORA_VERSION;

/// The back-off before attempt n + 2 after n earlier failures: min(2^min(n, 6), 60) units.
std::chrono::milliseconds backoff_delay(unsigned failures, std::chrono::milliseconds unit);

class SocketLink : public ReportSink, public std::enable_shared_from_this<SocketLink> {
  public:
    /// `socketio_url`: the Socket.IO address of the Socket.IO host (Endpoints::socketio_url());
    /// `fallback_url`: the counting server's "/set" (Endpoints::report_fallback_url()).
    /// Starts with an empty connection cell; nothing happens before run_socket_link.
    static std::shared_ptr<SocketLink> create(runtime::Executor executor, std::string socketio_url,
                                              std::string fallback_url, std::string guid,
                                              std::shared_ptr<http::Client> http,
                                              SocketLinkTiming timing = {});

    /// Starts a task that sends the report and returns at once.
    void send_report(Report report) override;

    /// True while the connection cell holds a live connection (the window's "(O)").
    bool connected() const;
    /// The link's state and counters as of now.
    LinkStatus status() const;
    /// A copy of the handle in the connection cell (null when empty).
    std::shared_ptr<SocketIoClient> connection() const;

    /// Ends run_socket_link and closes the connection. Reports still go to the fallback.
    void stop();

    const std::string& guid() const { return m_guid; }
    const SocketLinkTiming& timing() const { return m_timing; }

    /// The sending task of one report (send_report spawns it); completes when the report has
    /// been emitted or posted, or given up.
    runtime::Task<void> deliver(Report report);

  private:
    friend runtime::Task<void> run_socket_link(std::shared_ptr<SocketLink> link);

    SocketLink(runtime::Executor executor, std::string socketio_url, std::string fallback_url,
               std::string guid, std::shared_ptr<http::Client> http, SocketLinkTiming timing);

    runtime::Task<void> connection_loop();
    runtime::Task<void> keep_alive_loop();
    runtime::Task<bool> post_fallback(Report report);
    void note_attempt_failed(std::string why, std::chrono::milliseconds next_in);
    void note_connected();
    void store_connection(std::shared_ptr<SocketIoClient> connection);
    /// Empties the cell when the handle in it belongs to a connection that has ended.
    void clear_dead_connection();
    void on_open();

    runtime::Executor m_executor;
    std::string m_socketio_url;
    std::string m_fallback_url;
    std::string m_guid;
    std::shared_ptr<http::Client> m_http;
    SocketLinkTiming m_timing;
    runtime::Semaphore m_limiter;
    runtime::StopSender m_stop_sender;
    runtime::StopReceiver m_stop;

    mutable std::mutex m_cell_mutex;  // guards m_connection only
    std::shared_ptr<SocketIoClient> m_connection;

    mutable std::mutex m_status_mutex;  // guards m_status only
    LinkStatus m_status;
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_sent_fallback{0};
    std::atomic<std::uint64_t> m_undelivered{0};
};

/// The socket-link task: the connection loop and the keep-alive loop, until stop().
runtime::Task<void> run_socket_link(std::shared_ptr<SocketLink> link);

}  // namespace vantora::protocol
