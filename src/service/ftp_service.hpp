#pragma once
// The file-reception controller: switches between the local FTP server and CloudFTP, keeps at
// most one receiver task running, records the active mode in the configuration and puts the
// previous run's mode back at start-up.
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "config/config.hpp"
#include "ftp/cloud_account.hpp"
#include "ftp/local_server.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "service/service_error.hpp"

namespace vantora::service {

using ftp::CloudFtpAccount;

/// What was started last (not necessarily what is still running: a receiver task that ends on
/// its own leaves the mode as it was). CloudRequesting: an account request is under way (local
/// FTP is already stopped); the window offers no other start meanwhile.
class FtpMode {
  public:
    enum class Kind { Idle, LocalFtp, CloudRequesting, CloudReady, CloudPolling };

    static FtpMode idle() { return FtpMode(Kind::Idle, std::nullopt); }
    static FtpMode local_ftp() { return FtpMode(Kind::LocalFtp, std::nullopt); }
    static FtpMode cloud_requesting() { return FtpMode(Kind::CloudRequesting, std::nullopt); }
    static FtpMode cloud_ready(CloudFtpAccount account) {
        return FtpMode(Kind::CloudReady, std::move(account));
    }
    static FtpMode cloud_polling(CloudFtpAccount account) {
        return FtpMode(Kind::CloudPolling, std::move(account));
    }

    Kind kind() const { return m_kind; }
    /// CloudRequesting, CloudReady or CloudPolling: stop_cloud_ftp applies.
    bool is_cloud() const {
        return m_kind == Kind::CloudRequesting || m_kind == Kind::CloudReady ||
               m_kind == Kind::CloudPolling;
    }
    /// The issued account in CloudReady and CloudPolling; nullopt otherwise.
    const std::optional<CloudFtpAccount>& account() const { return m_account; }

    friend bool operator==(const FtpMode&, const FtpMode&) = default;

  private:
    FtpMode(Kind kind, std::optional<CloudFtpAccount> account)
        : m_kind(kind), m_account(std::move(account)) {}
    Kind m_kind;
    std::optional<CloudFtpAccount> m_account;
};

/// How the controller starts its receiver tasks and obtains accounts. real() gives the agent's
/// own; tests replace members to watch starts and stops or to point requests elsewhere.
struct ReceiverTasks {
    using TaskFactory = std::function<runtime::Task<void>(runtime::StopReceiver,
                                                          std::shared_ptr<config::SharedConfig>)>;
    /// The local server task also reports whether its listener came up; a task made without a
    /// reporter counts as up once it is started.
    struct LocalServerFactory {
        using Start = std::function<runtime::Task<void>(
            runtime::StopReceiver, std::shared_ptr<config::SharedConfig>, ftp::StartReporter)>;
        Start start;

        LocalServerFactory() = default;
        template <class F>
            requires std::is_invocable_v<F&, runtime::StopReceiver,
                                         std::shared_ptr<config::SharedConfig>, ftp::StartReporter>
        LocalServerFactory(F f) : start(std::move(f)) {}
        template <class F>
            requires std::is_invocable_v<F&, runtime::StopReceiver,
                                         std::shared_ptr<config::SharedConfig>>
        LocalServerFactory(F f)
            : start([f = std::move(f)](runtime::StopReceiver stop,
                                       std::shared_ptr<config::SharedConfig> config,
                                       ftp::StartReporter started) mutable {
                  started.succeeded();
                  return f(std::move(stop), std::move(config));
              }) {}
    };
    using AccountRequest = std::function<runtime::Task<Result<CloudFtpAccount, ServiceError>>(
        std::shared_ptr<config::SharedConfig>)>;

    LocalServerFactory local_ftp_server;
    TaskFactory cloud_poller;
    AccountRequest request_account;

    /// The agent's own tasks; `reception` (optional) hears what they do.
    static ReceiverTasks real(std::shared_ptr<ftp::ReceptionStatus> reception = nullptr);
};

/// Every operation takes effect on the controller's own strand, one after another in the order
/// requested; an operation that waits (the account request) shows that as CloudRequesting, and
/// the operations that arrive meanwhile are decided against that mode. Create it with
/// std::make_shared: queued stops hold it weakly.
class FtpService : public std::enable_shared_from_this<FtpService> {
  public:
    /// Receiver tasks are spawned on `executor` (the runtime's), which also carries the strand.
    /// The mode starts as Idle.
    FtpService(std::shared_ptr<config::SharedConfig> config, runtime::Executor executor,
               ReceiverTasks tasks = ReceiverTasks::real());
    FtpService(const FtpService&) = delete;
    FtpService& operator=(const FtpService&) = delete;

    /// Idle: starts the local FTP server task and, once it listens, records ftp_server.enabled;
    /// when it cannot listen (port taken, folder not creatable) the mode stays Idle and the
    /// failure is LocalServerFailure. LocalFtp: nothing. Cloud modes: Running("CloudFTP").
    runtime::Task<Result<void, ServiceError>> start_local_ftp();
    /// LocalFtp → Idle (server task signalled, flag cleared); any other mode: nothing. Queued
    /// on the strand; returns at once (the main thread calls it).
    void stop_local_ftp();
    /// CloudReady, CloudPolling: the current account, no request. CloudRequesting: the outcome
    /// of the request under way. Otherwise stops local FTP first, asks for a new account and
    /// stores a copy in cloud_ftp_info; the mode becomes CloudReady (Idle on failure).
    runtime::Task<Result<CloudFtpAccount, ServiceError>> start_cloud_ftp();
    /// CloudReady → CloudPolling (poller started, cloud_ftp.enabled recorded); CloudPolling:
    /// nothing; Idle, LocalFtp, CloudRequesting: NoCloudAccount.
    runtime::Task<Result<void, ServiceError>> start_cloud_polling();
    /// Cloud modes → Idle (a request under way is abandoned, the poller signalled, the flag
    /// cleared); any other mode: nothing. Queued on the strand; returns at once.
    void stop_cloud_ftp();
    /// The mode as of the last operation that took effect.
    FtpMode mode() const;
    /// Once per process at start-up: CloudFTP (new account, then polling) when its flag is set,
    /// else local FTP when its flag is set. Failures are only logged; the flags stay as they are.
    runtime::Task<void> restore_previous_mode();
    /// Completes once every operation requested before it has taken effect (a request under way
    /// counts as having taken effect: its mode is CloudRequesting).
    runtime::Task<void> settled();

  private:
    struct PendingRequest;

    /// Runs `fn` on the strand and returns its result to the caller's executor.
    template <class Fn>
    runtime::Task<std::invoke_result_t<Fn&>> on_strand(Fn fn);
    /// Queues `fn` on the strand while the controller is alive.
    void post(void (FtpService::*fn)());

    // Strand only.
    static runtime::Task<Result<void, ServiceError>> local_start_on_strand(
        std::shared_ptr<FtpService> self);
    void local_stop_now();
    void cloud_stop_now();
    static runtime::Task<Result<CloudFtpAccount, ServiceError>> cloud_start_on_strand(
        std::shared_ptr<FtpService> self);
    Result<void, ServiceError> polling_start_now();
    void set_mode(FtpMode mode);
    /// A fresh stop signal whose sender replaces (and fires) the one in the slot.
    runtime::StopReceiver arm_stop_signal();
    void fire_stop_signal();
    void start_task(const ReceiverTasks::TaskFactory& factory, const char* what);

    std::shared_ptr<config::SharedConfig> m_config;
    runtime::Executor m_executor;
    boost::asio::strand<runtime::Executor> m_strand;
    ReceiverTasks m_tasks;

    // Strand only.
    FtpMode m_mode = FtpMode::idle();
    std::optional<runtime::StopSender> m_stop_slot;
    std::shared_ptr<PendingRequest> m_request;  // while CloudRequesting
    /// Counts the receiver stop signals armed or fired: a start that waited for its listener
    /// sees whether a stop or another start took effect meanwhile.
    std::uint64_t m_generation = 0;

    // What mode() hands out: a copy of m_mode, replaced under the mutex by set_mode.
    mutable std::mutex m_shown_mutex;
    FtpMode m_shown = FtpMode::idle();
};

/// Start-up's restore task: holds `service` while restore_previous_mode runs. Start-up spawns it
/// once on the runtime right after creating the controller.
runtime::Task<void> run_restore(std::shared_ptr<FtpService> service);

}  // namespace vantora::service
