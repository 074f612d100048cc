// Process entry: start-up in a fixed order, the event loop on the main thread, then the quit path.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_services.hpp"
#include "autostart/control_server.hpp"
#include "autostart/control_socket.hpp"
#include "autostart/instance_lock.hpp"
#include "autostart/login_item.hpp"
#include "config/config.hpp"
#include "equipment/collector.hpp"
#include "http/client.hpp"
#include "http/proxy.hpp"
#include "log/log.hpp"
#include "main/command_line.hpp"
#include "main/front_end.hpp"
#include "main/headless.hpp"
#include "main/quit_signal.hpp"
#include "network/endpoints.hpp"
#include "platform/folders.hpp"
#include "protocol/socket_link.hpp"
#include "runtime/runtime.hpp"
#include "service/ftp_service.hpp"
#include "status/agent_status.hpp"
#include "status/commands.hpp"
#include "status/control_handlers.hpp"
#include "version.hpp"

namespace {

using namespace vantora;

constexpr std::string_view k_target = "VantoraHelper";
constexpr std::string_view k_lock_target = "VantoraHelper::autostart";

int start_up_error(const std::string& description) {
    std::fprintf(stderr, "Error: %s\n", description.c_str());
    return 1;
}

// Where this user's agent may be listening: its instance folder, then the folders where an
// agent of an earlier release keeps its lock. The system unit's is the folder systemd makes.
std::vector<std::filesystem::path> agent_folders(bool system) {
    if (system) {
        return {status::k_system_runtime_folder};
    }
    std::vector<std::filesystem::path> folders;
    if (auto own = platform::instance_folder(platform::instance_folder_sources())) {
        folders.push_back(std::move(*own));
    }
    for (auto& earlier :
         platform::previous_instance_folders(platform::previous_folder_candidates())) {
        folders.push_back(std::move(earlier));
    }
    return folders;
}

// The folder of an agent of an earlier release that still runs (it holds its lock where that
// release kept it), other than `own`.
std::optional<autostart::InstanceFolder> earlier_release_agent(
    const autostart::InstanceFolder* own) {
    for (const auto& path :
         platform::previous_instance_folders(platform::previous_folder_candidates())) {
        auto folder = autostart::InstanceFolder::open_private(path, false);
        if (folder && !(own != nullptr && folder->same_as(*own)) &&
            autostart::InstanceLock::held_elsewhere(*folder)) {
            return std::move(*folder);
        }
    }
    return std::nullopt;
}

// --status and --check: a short command beside the agent, which writes nothing to its log.
int run_command(const main::CommandLine& command, char** argv) {
    if (command.mode == main::RunMode::check && !command.system) {
        if (const auto status = main::hand_check_over(argv)) {
            return *status;
        }
    }
    log::init("error", false);
    const status::CommandOptions options{command.json, command.system, command.addresses};
    const auto socket_folders = agent_folders(command.system);
    if (command.mode == main::RunMode::status) {
        return status::status_command(options, socket_folders);
    }
    std::filesystem::path config_folder = status::k_system_config_folder;
    if (command.system) {
        // The unit's agent has no desktop to ask for a proxy either.
        http::ProxyResolver::use_environment_proxies_only();
    } else if (auto folder = config::ConfigStore::default_folder()) {
        config_folder = *folder;
    }
    return status::check_command(options, socket_folders, config_folder,
                                 [] { return main::session_keyring(); });
}

// Where the log goes besides standard error: a rotating file in the state folder, unless the
// journal keeps it. Only the agent that holds the instance lock opens it, so no second start
// ever rotates the running agent's log away. Nothing else has logged yet: the start line is the
// file's first line of this run.
struct LogFile {
    std::optional<std::filesystem::path> path;
    std::string failure;  // why it could not be opened, logged after the start line
};
LogFile start_log_file() {
    if (log::stderr_is_journal()) {
        return {};
    }
    const auto folder = platform::state_folder();
    if (!folder) {
        return {};
    }
    auto path = *folder / "agent.log";
    // Owner-only, also when an older version or the user's umask left it open: the log names
    // the user's folders and devices.
    auto failed = platform::make_private_folder(*folder);
    if (failed.empty()) {
        failed = log::add_rotating_file(path);
    }
    if (!failed.empty()) {
        return {std::nullopt, "(" + path.string() + "): " + failed};
    }
    return {std::move(path), {}};
}

}  // namespace

int main(int argc, char** argv) {
    main::quit_signal::install();  // first: a quit signal from here on is never fatal

    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    const auto command = main::parse_command_line(args);
    if (const auto status = main::answer_without_running(command)) {
        return *status;
    }
    if (command.mode == main::RunMode::status || command.mode == main::RunMode::check) {
        return run_command(command, argv);
    }
    if (command.mode == main::RunMode::window) {
        // Before the lock: the program that shows the window takes it.
        if (const auto status = main::hand_window_over(argv)) {
            return *status;
        }
    }
    const bool headless = command.mode == main::RunMode::headless;
    const auto started_at = std::chrono::system_clock::now();

    log::init_from_environment();
    // The lock and its socket live in one folder per user and machine that only this user can
    // enter, found the same way whatever the environment (platform/folders.hpp): no file another
    // account creates can stop, redirect or split this agent, and no terminal, cron job or `su`
    // start finds another place.
    const auto sources = platform::instance_folder_sources();
    std::optional<autostart::InstanceFolder> own_folder;
    std::string folder_problem = "이 사용자의 홈 폴더를 알 수 없습니다";
    if (const auto where = platform::instance_folder(sources)) {
        // systemd makes the unit's folder; a home's is made here.
        auto opened = autostart::InstanceFolder::open_private(*where, !sources.service_folder);
        if (opened) {
            own_folder.emplace(std::move(*opened));
        } else {
            folder_problem = opened.error();
        }
    }
    auto lock = own_folder ? autostart::InstanceLock::acquire(*own_folder)
                           : autostart::InstanceLock::unguarded(std::move(folder_problem));
    std::optional<autostart::InstanceFolder> earlier;
    if (lock.outcome() != autostart::InstanceLock::Outcome::AlreadyRunning) {
        earlier = earlier_release_agent(own_folder ? &*own_folder : nullptr);
        if (earlier) {
            lock.release();
        }
    }
    const bool running_elsewhere =
        earlier || lock.outcome() == autostart::InstanceLock::Outcome::AlreadyRunning;
    const auto log_file = running_elsewhere ? LogFile{} : start_log_file();
    log::info(k_target, "Vantora Mac Agent v" VANTORA_VERSION " 시작");
    if (!log_file.failure.empty()) {
        log::warn(k_target, "로그 파일을 쓸 수 없습니다 {}", log_file.failure);
    }
    if (running_elsewhere) {
        log::info(k_lock_target, "이미 다른 인스턴스가 실행 중 — 이 인스턴스는 종료합니다");
        // The running agent's window may be hidden with no status item to bring it back.
        if (autostart::request_show(earlier ? *earlier : *own_folder)) {
            log::info(k_target, "실행 중인 인스턴스에 창 보이기를 요청했습니다");
        }
        log::info(k_target, "이미 다른 인스턴스가 실행 중 — 종료합니다");
        return 0;
    }
    if (lock.outcome() == autostart::InstanceLock::Outcome::Unguarded) {
        log::warn(k_lock_target, "인스턴스 lock 파일 열기 실패: {} — 가드 없이 진행",
                  lock.problem());
    } else {
        log::debug(k_lock_target, "단일 인스턴스 lock 획득: {}",
                   (own_folder->path() / autostart::k_lock_name).string());
    }
    // Later starts reach this agent through a socket beside the lock.
    auto control = lock.outcome() == autostart::InstanceLock::Outcome::Acquired
                       ? autostart::ControlListener::listen(*own_folder)
                       : std::nullopt;

    // Environment changes must happen before any other thread exists.
    if (headless) {
        // No desktop to ask: the proxy comes from the *_proxy variables, never over D-Bus.
        http::ProxyResolver::use_environment_proxies_only();
    }
    // Released last: the watcher bounds every step of the quit below.
    const auto quit_watch = main::quit_signal::start_watch();

    std::shared_ptr<runtime::Runtime> rt;
    try {
        rt = std::make_shared<runtime::Runtime>();
    } catch (const std::exception& e) {
        return start_up_error(e.what());
    }

    auto folder = config::ConfigStore::default_folder();
    if (!folder) {
        return start_up_error(folder.error().message());
    }
    auto secrets = headless ? main::headless_secret_store(*folder) : main::session_keyring();
    auto store = std::make_shared<config::ConfigStore>(*folder, std::move(secrets));
    auto loaded = store->load();
    if (!loaded) {
        return start_up_error(loaded.error().message());
    }
    network::set_endpoints(network::Endpoints::load(*folder));
    auto shared_config = config::SharedConfig::create(std::move(*loaded), store);
    const auto guid = shared_config->read([](const config::Config& c) { return c.unique_guid; });

    http::ClientOptions http_options;
    http_options.timeout = std::chrono::seconds(10);
    auto http_client = http::Client::create(http_options);
    if (!http_client) {
        std::fprintf(stderr, "HTTP 클라이언트 생성 실패: %s\n", http_client.error().text.c_str());
        return 101;
    }

    // The shared objects, in start-up order; the window borrows them.
    app::AgentServices services;
    services.config = shared_config;
    services.runtime = rt;
    const auto& hosts = network::endpoints();
    services.socket_link = protocol::SocketLink::create(
        rt->executor(), hosts.socketio_url(), hosts.report_fallback_url(), guid, *http_client);
    runtime::spawn(rt->executor(), protocol::run_socket_link(services.socket_link), "socket link");
    services.collector =
        equipment::CollectorState::create(services.socket_link, shared_config, rt->executor());
    runtime::spawn(rt->executor(), equipment::run_collector(services.collector), "collector");

    auto reception = std::make_shared<ftp::ReceptionStatus>();
    services.ftp_service = std::make_shared<service::FtpService>(
        shared_config, rt->executor(), service::ReceiverTasks::real(reception));
    runtime::spawn(rt->executor(), service::run_restore(services.ftp_service), "FTP 모드 복원");

    // The socket beside the lock answers show requests, --status and --check, on the runtime.
    if (control) {
        status::StatusSources sources;
        sources.agent = {std::string(main::k_version),
                         static_cast<int>(::getpid()),
                         started_at,
                         headless,
                         *folder,
                         log_file.path};
        sources.link = services.socket_link;
        sources.collector = services.collector;
        sources.ftp_service = services.ftp_service;
        sources.reception = reception;
        auto handlers = status::control_handlers(
            {std::move(sources), shared_config, (*http_client)->options().proxy},
            [listener = &*control, headless] {
                if (headless) {
                    log::info(k_target,
                              "다른 실행에서 창 보이기 요청 — 창 없이 실행 중이라 무시합니다");
                    return;
                }
                listener->notify_show();
            });
        runtime::spawn(rt->executor(),
                       autostart::serve_control(control->listening_fd(), std::move(handlers)),
                       "제어 소켓");
    }

    if (!headless &&
        shared_config->read([](const config::Config& c) { return c.launch_at_login; })) {
        if (auto registered = autostart::enable_launch_at_login(); !registered) {
            log::warn(k_target, "자동 시작 등록 실패: {}", registered.error());
        }
    }

    Result<void, std::string> ran;
    if (main::quit_signal::requested()) {
        // A quit signal during start-up ends it here, without building the window first.
    } else if (headless) {
        main::run_headless(main::quit_signal::descriptor());
    } else {
        ran = main::run_front_end(services, control ? &*control : nullptr);
    }
    if (ran) {
        main::quit_signal::log_ended();
    }
    // The last change (a password typed just before quitting) goes to the file and to the
    // keeper before the keeper stops; a disk that hangs holds the quit up for 2 s at most.
    (void)shared_config->last_save().wait_for(std::chrono::seconds(2));
    // A keyring call still waiting (an unanswered unlock prompt) must not hold up the quit.
    store->shutdown();
    // Released in this order; the runtime goes last and takes every remaining task with it.
    services.ftp_service.reset();
    services.socket_link->stop();
    services.collector.reset();
    services.socket_link.reset();
    services.config.reset();
    // A task may have asked for a save after the wait above; its continuation waits outside the
    // runtime, in the configuration's writer, and must resume (be queued) on a runtime that still
    // exists. So the workers stop first, then what is still pending is written (2 s at most), and
    // only then does the runtime go, with every queued continuation.
    rt->shutdown();
    (void)shared_config->last_save().wait_for(std::chrono::seconds(2));
    shared_config.reset();
    services.runtime.reset();
    rt.reset();
    control.reset();
    lock.release();
    if (!ran) {
        return start_up_error(ran.error());
    }
    return 0;
}
