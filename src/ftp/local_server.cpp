/*
 * Runs the local FTP server from configuration to shutdown. The public run_local_ftp_server wraps
 * serve_local_ftp, which prepares the storage folder, clears leftovers, binds the port and then
 * serves until the stop signal or a listener error. The outcome of the start travels two ways:
 * through a one-message channel to whoever waits on the StartWaiter, and to the optional
 * ReceptionStatus. The order matters, since success is told only after the bind and each failure
 * before it is told with its reason.
 */
#include "ftp/local_server.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>

#include "ftp/auth.hpp"
#include "ftp/filesystem_storage.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"

namespace vantora::ftp {

namespace {

constexpr std::string_view k_target = "VantoraHelper::ftp::server";
constexpr std::string_view k_service_target = "VantoraHelper::service";

runtime::Task<void> serve_local_ftp(runtime::StopReceiver stop,
                                    std::shared_ptr<config::SharedConfig> config,
                                    LocalServerOptions options, StartReporter started);

}  // namespace

// Both halves share one channel with room for a single message. The reporter uses try_send, which
// does not wait, so that one slot keeps a report made before the waiter has begun to receive.
std::pair<StartReporter, StartWaiter> make_start_report(runtime::Executor executor) {
    auto channel = std::make_shared<detail::StartChannel>(std::move(executor), 1);
    return {StartReporter(channel), StartWaiter(channel)};
}

runtime::Task<Result<void, std::string>> StartWaiter::wait() const {
    auto [ec, ok, reason] =
        co_await m_channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // An error here means no report came: a reporter destroyed untold closes the channel. One that
    // has told gives up its pointer first, so its destructor leaves the channel open and the
    // message readable.
    if (ec) {
        co_return std::string("서버 작업이 시작 전에 끝났습니다");
    }
    if (!ok) {
        co_return std::move(reason);
    }
    co_return Result<void, std::string>{};
}

PortRange passive_range(std::uint16_t min, std::uint16_t max) {
    // Ports 50000 to 50010 become 50000 and 50011, which is eleven ports.
    const std::uint32_t end = max == 65535 ? 65535U : std::uint32_t{max} + 1;
    return PortRange{min, end};
}

runtime::Task<void> run_local_ftp_server(runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> config) {
    // Named first: docs/CONTRIBUTING.md, "Coroutines".
    auto server = run_local_ftp_server(std::move(stop), std::move(config), LocalServerOptions{});
    co_await std::move(server);
}

runtime::Task<void> run_local_ftp_server(runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> config,
                                         LocalServerOptions options, StartReporter started) {
    // The reception status hears how the start went and that the server has ended.
    struct Reported {
        // Holds its own reference because options is moved into the inner task below. As a local
        // of this coroutine it is destroyed on a normal end, on an exception and on cancellation
        // alike, so local_stopped is called in each case. After a failed start that call leaves
        // the recorded reason in place.
        std::shared_ptr<ReceptionStatus> reception;
        ~Reported() {
            if (reception) {
                reception->local_stopped();
            }
        }
    };
    const Reported reported{options.reception};
    auto server =
        serve_local_ftp(std::move(stop), std::move(config), std::move(options), std::move(started));
    co_await std::move(server);
}

namespace {

// Tells the starter and the reception status together.
void start_failed(StartReporter& started, const LocalServerOptions& options, std::uint16_t port,
                  std::string reason) {
    // The status gets a copy of the reason; only the last use below may move it.
    if (options.reception) {
        options.reception->local_start_failed(port, reason);
    }
    started.failed(std::move(reason));
}

runtime::Task<void> serve_local_ftp(runtime::StopReceiver stop,
                                    std::shared_ptr<config::SharedConfig> config,
                                    LocalServerOptions options, StartReporter started) {
    struct Settings {
        std::uint16_t port;
        std::uint16_t passive_min;
        std::uint16_t passive_max;
        std::string path;
    };
    // Copies the values out in one read, so the port, the passive range and the folder belong
    // together and stay fixed for this run. The authenticator below is handed the shared
    // configuration itself instead.
    const auto settings = config->read([](const config::Config& c) {
        return Settings{c.ftp_server.port, c.ftp_server.passive_port_min,
                        c.ftp_server.passive_port_max, c.ftp_info.path};
    });

    const std::filesystem::path folder =
        config::expand_home(settings.path, options.home ? *options.home : config::home_folder());
    const auto passive = passive_range(settings.passive_min, settings.passive_max);
    // Only a warning: the server still starts, and the range is passed on as it is.
    if (passive.size() == 0) {
        log::warn(k_target,
                  "패시브 포트 범위가 비어 있습니다 ({}-{}): 패시브 모드를 쓸 수 없습니다",
                  settings.passive_min, settings.passive_max);
    }

    std::error_code ec;
    if (folder.empty()) {
        // An empty setting would otherwise serve whatever the working folder happens to be.
        ec = std::make_error_code(std::errc::invalid_argument);
    } else {
        std::filesystem::create_directories(folder, ec);
        // Creation without an error is not taken as proof that the path is a folder, so the type
        // is checked too.
        if (!ec && !std::filesystem::is_directory(folder, ec)) {
            ec = std::make_error_code(std::errc::not_a_directory);
        }
    }
    if (ec) {
        log::error(k_target, "FTP 저장 디렉토리 생성 실패 ({}): {} — FTP 서버 시작 중단",
                   folder.string(), ec.message());
        start_failed(
            started, options, settings.port,
            fmt::format("저장 폴더를 만들 수 없습니다 ({}): {}", folder.string(), ec.message()));
        co_return;
    }
    // Uploads cut off by the end of an earlier run (a kill, a power cut) left hidden files.
    auto sweep = [folder] { return remove_unfinished_uploads(folder); };
    // Runs before the port is bound, when this server cannot have an upload in progress whose
    // hidden file would be deleted with the leftovers. The lambda owns a copy of the folder path,
    // and run_blocking takes the file-system work.
    if (const auto removed = co_await runtime::run_blocking(std::move(sweep)); removed > 0) {
        log::info(k_target, "끝나지 않은 업로드의 임시 파일 {}개 삭제", removed);
    }

    auto auth = std::make_shared<ConfigBasedAuth>(config);
    const auto address = fmt::format("{}:{}", options.bind_host, settings.port);
    log::info(k_target, "FTP 서버 시작 — {} (저장: {})", address, folder.string());

    ServerOptions server_options;
    // The storage resolves its root once and needs it to exist, so it is built only after the
    // folder has been created.
    server_options.storage = std::make_shared<FileSystemStorage>(folder);
    server_options.authenticator = std::move(auth);
    server_options.greeting = std::string(k_greeting);
    server_options.passive_ports = passive;
    server_options.idle_timeout = options.idle_timeout;
    server_options.login_timeout = options.login_timeout;
    server_options.reception = options.reception;
    Server server(std::move(server_options));

    const auto endpoint = parse_endpoint(address);
    // parse_endpoint accepts numeric addresses only, so a bind_host such as "localhost" ends here.
    if (!endpoint) {
        log::warn(k_target, "FTP 서버 종료: {} (주소: {})", "잘못된 주소", address);
        start_failed(started, options, settings.port, fmt::format("잘못된 주소: {}", address));
        co_return;
    }
    // Binding apart from serving lets a port conflict reach the starter as a failed start, with a
    // message of its own for a port already in use.
    if (auto bound = server.bind(co_await boost::asio::this_coro::executor, *endpoint); !bound) {
        const auto& bind_ec = bound.error();
        log::warn(k_target, "FTP 서버 종료: {} (주소: {})", bind_ec.message(), address);
        start_failed(started, options, settings.port,
                     bind_ec == boost::asio::error::address_in_use
                         ? fmt::format("포트 {}이(가) 이미 사용 중입니다", settings.port)
                         : fmt::format("{} (주소: {})", bind_ec.message(), address));
        co_return;
    }
    if (options.reception) {
        options.reception->local_listening(settings.port);
    }
    // Told before serve begins to accept, but after the bind, so the starter's wait need not last
    // as long as the server runs.
    started.succeeded();
    Result<void, boost::system::error_code> outcome;
    // The lambda refers to server and outcome in this frame, which stays alive while the race is
    // awaited. The race yields only an index, so the result of serve is carried out through
    // outcome.
    auto serve = [&]() -> runtime::Task<void> { outcome = co_await server.serve(); };
    const auto first = co_await runtime::race(serve(), stop.wait());
    // Index 1 is the second argument, the stop signal. That end is logged as information, while a
    // listener error is logged below as a warning.
    if (first == 1) {
        log::info(k_service_target, "로컬 FTP 서버 중단 신호 수신");
        co_return;  // the listener went with the cancelled serve branch
    }
    if (!outcome) {
        log::warn(k_target, "FTP 서버 종료: {} (주소: {})", outcome.error().message(), address);
    }
}

}  // namespace

}  // namespace vantora::ftp
