/*
 * Switches file reception between a local FTP server and a polled cloud account, as a state
 * machine confined to one strand. Starts are co_spawned onto that strand and stops are posted to
 * it, so the mode, stop slot, pending request and generation need no lock; only the copy that
 * mode() returns has a mutex. A co_await lets go of the strand, so a start that waited for its
 * listener or account checks afterwards whether it is still the current one. Receiver tasks run
 * outside the strand and are stopped through the signal in the single slot.
 */
#include "service/ftp_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <utility>

#include "ftp/cloud_poller.hpp"
#include "ftp/local_server.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"
#include "runtime/timing.hpp"

namespace vantora::service {

namespace {
constexpr std::string_view k_target = "VantoraHelper::service";
}  // namespace

ReceiverTasks ReceiverTasks::real(std::shared_ptr<ftp::ReceptionStatus> reception) {
    ReceiverTasks tasks;
    // A plain lambda that returns the task, not a coroutine itself, so no frame of its own refers
    // to the captured `reception` once it has returned.
    tasks.local_ftp_server = [reception](runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> config,
                                         ftp::StartReporter started) {
        ftp::LocalServerOptions options;
        options.reception = reception;
        return ftp::run_local_ftp_server(std::move(stop), std::move(config), std::move(options),
                                         std::move(started));
    };
    tasks.cloud_poller = [reception](runtime::StopReceiver stop,
                                     std::shared_ptr<config::SharedConfig> config) {
        // The site is built inside the lambda, so from_endpoints() is evaluated anew on each
        // poller start.
        return ftp::run_cloud_poller(std::move(stop), std::move(config),
                                     ftp::CloudSite::from_endpoints(), ftp::k_cloud_poll_period,
                                     ftp::k_cloud_download_limit, reception);
    };
    tasks.request_account = [](std::shared_ptr<config::SharedConfig> config) {
        return ftp::request_cloud_account(std::move(config));
    };
    return tasks;
}

// The timer serves as an event, not as a clock: set to time_point::max() it does not expire by
// itself, and moving its expiry wakes whoever waits on it. Used on the strand only.
struct FtpService::PendingRequest {
    explicit PendingRequest(const boost::asio::strand<runtime::Executor>& strand)
        : done(strand, runtime::Clock::time_point::max()) {}
    /// Expires once the outcome is in, so that a start arriving meanwhile can wait for it.
    boost::asio::steady_timer done;
    std::optional<Result<CloudFtpAccount, ServiceError>> outcome;
};

FtpService::FtpService(std::shared_ptr<config::SharedConfig> config, runtime::Executor executor,
                       ReceiverTasks tasks)
    : m_config(std::move(config)),
      m_executor(executor),
      m_strand(boost::asio::make_strand(std::move(executor))),
      m_tasks(std::move(tasks)) {}

template <class Fn>
runtime::Task<std::invoke_result_t<Fn&>> FtpService::on_strand(Fn fn) {
    using R = std::invoke_result_t<Fn&>;
    // `f` is a parameter, so it lives in the coroutine's frame. A capture would live in the
    // closure, which the frame only points to.
    auto call = [](Fn f) -> runtime::Task<R> { co_return f(); };
    auto op = boost::asio::co_spawn(m_strand, call(std::move(fn)), boost::asio::use_awaitable);
    co_return co_await std::move(op);
}

void FtpService::post(void (FtpService::*fn)()) {
    // Holds the controller weakly: a queued stop does not prolong its life, and is dropped if the
    // controller is gone when its turn comes.
    boost::asio::post(m_strand, [weak = weak_from_this(), fn] {
        if (auto self = weak.lock()) {
            ((*self).*fn)();
        }
    });
}

FtpMode FtpService::mode() const {
    std::lock_guard lock(m_shown_mutex);
    return m_shown;
}

void FtpService::set_mode(FtpMode mode) {
    // m_mode is read and written on the strand alone and needs no lock here; the mutex covers just
    // the copy that other threads read.
    m_mode = std::move(mode);
    std::lock_guard lock(m_shown_mutex);
    m_shown = m_mode;
}

runtime::StopReceiver FtpService::arm_stop_signal() {
    // Counted even when the slot is empty, since a start waiting for its listener compares this
    // number to learn that it was superseded.
    ++m_generation;
    auto [sender, receiver] = runtime::make_stop_signal(m_executor);
    auto previous = std::exchange(m_stop_slot, std::move(sender));
    if (previous) {
        previous->fire();  // whatever task still listens to it stops
    }
    return receiver;
}

void FtpService::fire_stop_signal() {
    ++m_generation;
    if (auto sender = std::exchange(m_stop_slot, std::nullopt)) {
        sender->fire();
    }
}

void FtpService::start_task(const ReceiverTasks::TaskFactory& factory, const char* what) {
    // The factory is called on the strand, but the task it returns runs on a strand of its own, so
    // a busy receiver does not hold up starts and stops.
    runtime::spawn(m_executor, factory(arm_stop_signal(), m_config), what);
}

runtime::Task<void> FtpService::settled() {
    // An empty call queued behind the earlier operations: when it has run, a stop posted before it
    // has run too.
    auto op = on_strand([] {});
    co_await std::move(op);
}

runtime::Task<Result<void, ServiceError>> FtpService::start_local_ftp() {
    // The coroutine is static and takes a shared_ptr, so its frame keeps the controller alive
    // across its waits.
    auto op = boost::asio::co_spawn(m_strand, local_start_on_strand(shared_from_this()),
                                    boost::asio::use_awaitable);
    co_return co_await std::move(op);
}

runtime::Task<Result<void, ServiceError>> FtpService::local_start_on_strand(
    std::shared_ptr<FtpService> self) {
    // The mode stays Idle until the listener is up, so a second start arriving during that wait
    // also passes this switch and supersedes the first.
    switch (self->m_mode.kind()) {
        case FtpMode::Kind::CloudRequesting:
        case FtpMode::Kind::CloudReady:
        case FtpMode::Kind::CloudPolling:
            co_return ServiceError::running("CloudFTP");
        case FtpMode::Kind::LocalFtp:
            co_return Result<void, ServiceError>{};
        case FtpMode::Kind::Idle:
            break;
    }
    // Success only once the listener is up: a port in use must not look like a running server.
    auto [reporter, waiter] = ftp::make_start_report(self->m_executor);
    auto server = self->m_tasks.local_ftp_server.start(self->arm_stop_signal(), self->m_config,
                                                       std::move(reporter));
    runtime::spawn(self->m_executor, std::move(server), "local FTP server");
    // Read before the first co_await, while nothing else can run on the strand. Example: arming
    // makes the generation 1 and 1 is kept here; another start during the wait makes it 2, and the
    // comparison below fails.
    const auto generation = self->m_generation;
    auto waiting = waiter.wait();
    const auto started = co_await std::move(waiting);
    if (self->m_generation != generation) {
        // A stop or another start took effect while the listener came up; it has already
        // signalled this server task.
        co_return ServiceError::local_server_failure("다른 요청으로 취소됨");
    }
    if (!started) {
        // Only the slot needs clearing: the mode was not yet changed from Idle.
        self->fire_stop_signal();
        log::error(k_target, "로컬 FTP 서버 시작 실패: {}", started.error());
        co_return ServiceError::local_server_failure(started.error());
    }
    // Set before waiting for the save, because that wait can let a stop in, and local_stop_now
    // acts only when it finds LocalFtp.
    self->set_mode(FtpMode::local_ftp());
    // A failed save leaves the flag changed in memory; the next change saves it again. The line
    // says "저장" only once the file holds the flag.
    auto saving = self->m_config->update([](config::Config& c) { c.ftp_server.enabled = true; });
    const auto saved = co_await saving.wait();
    if (saved) {
        log::info(k_target, "로컬 FTP 서버 시작됨 (enabled=true 저장)");
    } else {
        log::info(k_target, "로컬 FTP 서버 시작됨 (enabled=true 저장 실패)");
    }
    co_return Result<void, ServiceError>{};
}

void FtpService::stop_local_ftp() {
    post(&FtpService::local_stop_now);
}

void FtpService::local_stop_now() {
    // The slot is shared by both kinds of receiver, so without this check a late local stop would
    // fire the signal of a cloud request or poller.
    if (m_mode.kind() != FtpMode::Kind::LocalFtp) {
        return;
    }
    fire_stop_signal();
    set_mode(FtpMode::idle());
    // The line follows the save instead of waiting for it.
    m_config->update([](config::Config& c) { c.ftp_server.enabled = false; })
        .then([](const config::SaveResult& saved) {
            // Captures nothing of the controller, so the callback does not depend on its still
            // being alive.
            if (saved) {
                log::info(k_target, "로컬 FTP 서버 정지 (enabled=false 저장)");
            } else {
                log::info(k_target, "로컬 FTP 서버 정지 (enabled=false 저장 실패)");
            }
        });
}

runtime::Task<Result<CloudFtpAccount, ServiceError>> FtpService::start_cloud_ftp() {
    auto op = boost::asio::co_spawn(m_strand, cloud_start_on_strand(shared_from_this()),
                                    boost::asio::use_awaitable);
    co_return co_await std::move(op);
}

runtime::Task<Result<CloudFtpAccount, ServiceError>> FtpService::cloud_start_on_strand(
    std::shared_ptr<FtpService> self) {
    using Outcome = Result<CloudFtpAccount, ServiceError>;
    switch (self->m_mode.kind()) {
        case FtpMode::Kind::CloudReady:
        case FtpMode::Kind::CloudPolling:
            // Both modes are built only from an account, so the optional is filled here.
            co_return *self->m_mode.account();
        case FtpMode::Kind::CloudRequesting: {
            // One request at a time: this start gets the outcome of the one under way.
            auto pending = self->m_request;
            if (!pending->outcome) {
                auto wait =
                    pending->done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                // Moving the expiry ends the wait with an error code; as_tuple returns that code
                // instead of throwing it.
                co_await std::move(wait);
            }
            co_return *pending->outcome;
        }
        case FtpMode::Kind::LocalFtp:
            log::info(k_target, "CloudFTP 시작 — 로컬 FTP 강제 정지");
            // Leaves the mode Idle and the local flag cleared, and does not suspend, so no other
            // operation gets in before CloudRequesting is set below.
            self->local_stop_now();
            break;
        case FtpMode::Kind::Idle:
            break;
    }

    auto pending = std::make_shared<PendingRequest>(self->m_strand);
    // m_request and CloudRequesting are set without a co_await between them, so a start that sees
    // this mode finds a request to wait for.
    self->m_request = pending;
    // stop_cloud_ftp fires this signal to abandon the request.
    auto stop = self->arm_stop_signal();
    self->set_mode(FtpMode::cloud_requesting());

    // Stays empty when the stop came first or the request threw; otherwise holds the account or
    // the error the request returned.
    std::optional<Outcome> answer;
    // Captures by reference and is kept as a named local: the coroutine reaches `self` and
    // `answer` through this closure until the race is over.
    auto ask = [&]() -> runtime::Task<void> {
        auto request = self->m_tasks.request_account(self->m_config);
        answer = co_await std::move(request);
    };
    auto raced = runtime::race(ask(), stop.wait());
    std::exception_ptr failure;
    try {
        co_await std::move(raced);
    } catch (...) {
        // Kept for later instead of escaping here, which would leave the mode at CloudRequesting
        // and the other starts waiting.
        failure = std::current_exception();
    }

    // A stop (and maybe a new start) that came meanwhile has replaced this request.
    Outcome outcome = ServiceError::cancelled();
    // Compares identity, not mode. Example: request A is stopped and a new start installs B; A
    // then wakes in CloudRequesting too, but finds B here, leaves B's slot and mode alone and
    // reports cancelled.
    if (self->m_request == pending) {
        self->m_request.reset();
        self->fire_stop_signal();  // empties the slot; nothing listens any more
        if (answer && *answer) {
            const auto& account = **answer;
            (void)self->m_config->update([&account](config::Config& c) {
                c.cloud_ftp_info.username = account.username;
                c.cloud_ftp_info.password = account.password;
                // The member named port holds the account's host name.
                c.cloud_ftp_info.port = account.host;
            });
            self->set_mode(FtpMode::cloud_ready(account));
            outcome = *answer;
        } else {
            self->set_mode(FtpMode::idle());
            if (answer) {
                outcome = *answer;
            } else if (failure) {
                outcome = ServiceError::http_failure(runtime::describe(failure));
            }
        }
    }
    // The outcome has to be in before the timer moves, since the woken starts dereference it.
    // Changing the expiry wakes all of them at once.
    pending->outcome = outcome;
    pending->done.expires_at(runtime::Clock::time_point::min());
    if (failure) {
        // Only the start that made the request gets the exception; those that waited for it get
        // the stored outcome.
        std::rethrow_exception(failure);
    }
    co_return outcome;
}

runtime::Task<Result<void, ServiceError>> FtpService::start_cloud_polling() {
    // Captures a bare `this`, so the caller must hold the controller until this completes, as
    // run_restore does.
    auto op = on_strand([this] { return polling_start_now(); });
    co_return co_await std::move(op);
}

Result<void, ServiceError> FtpService::polling_start_now() {
    switch (m_mode.kind()) {
        case FtpMode::Kind::CloudPolling:
            return {};
        case FtpMode::Kind::Idle:
        case FtpMode::Kind::LocalFtp:
        case FtpMode::Kind::CloudRequesting:
            return ServiceError::no_cloud_account();
        case FtpMode::Kind::CloudReady:
            break;
    }
    // Carried over into CloudPolling, so that start_cloud_ftp can go on returning the account
    // without a new request.
    const auto account = *m_mode.account();
    (void)m_config->update([](config::Config& c) { c.cloud_ftp.enabled = true; });
    // The slot is empty in CloudReady, so arming here stops no other task.
    start_task(m_tasks.cloud_poller, "CloudFTP poller");
    set_mode(FtpMode::cloud_polling(account));
    log::info(k_target, "CloudFTP 폴링 시작");
    return {};
}

void FtpService::stop_cloud_ftp() {
    post(&FtpService::cloud_stop_now);
}

void FtpService::cloud_stop_now() {
    if (!m_mode.is_cloud()) {
        return;
    }
    // Disowns the request under way: even if its account has already arrived,
    // cloud_start_on_strand no longer finds itself current and cannot turn the mode to CloudReady
    // after this stop.
    m_request.reset();
    fire_stop_signal();
    set_mode(FtpMode::idle());
    (void)m_config->update([](config::Config& c) { c.cloud_ftp.enabled = false; });
    log::info(k_target, "CloudFTP 정지");
}

runtime::Task<void> FtpService::restore_previous_mode() {
    // Both flags are copied out in a single read. If both are set, CloudFTP wins and local FTP is
    // not tried, even when the cloud start fails.
    const auto [cloud, local] = m_config->read([](const config::Config& c) {
        return std::pair{c.cloud_ftp.enabled, c.ftp_server.enabled};
    });
    if (cloud) {
        log::info(k_target, "이전 세션 CloudFTP 자동 복귀 시도");
        const auto account = co_await start_cloud_ftp();
        if (!account) {
            log::warn(k_target, "CloudFTP 자동 복귀 — 계정 재발급 실패: {}",
                      account.error().message());
            co_return;
        }
        // A stop between the two starts leaves the mode Idle; polling is then refused for want of
        // an account, and that is logged below.
        const auto polling = co_await start_cloud_polling();
        if (!polling) {
            log::warn(k_target, "CloudFTP 자동 복귀 실패: {}", polling.error().message());
        }
    } else if (local) {
        log::info(k_target, "이전 세션 로컬 FTP 자동 복귀 시도");
        const auto started = co_await start_local_ftp();
        if (!started) {
            log::warn(k_target, "로컬 FTP 자동 복귀 실패: {}", started.error().message());
        }
    }
}

runtime::Task<void> run_restore(std::shared_ptr<FtpService> service) {
    // `service` is a by-value parameter, so this frame owns the controller until the restore ends.
    co_await service->restore_previous_mode();
}

}  // namespace vantora::service
