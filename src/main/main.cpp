// Process entry: start-up in a fixed order, the event loop on the main thread, then the quit path.
#include <cstdio>
#include <memory>
#include <string>

#include "autostart/instance_lock.hpp"
#include "autostart/login_item.hpp"
#include "config/config.hpp"
#include "config/secret_store.hpp"
#include "equipment/collector.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "main/quit_signal.hpp"
#include "main/window_entry.hpp"
#include "network/endpoints.hpp"
#include "network/public_ip.hpp"
#include "platform/browser_window.hpp"
#include "protocol/sender.hpp"
#include "runtime/runtime.hpp"
#include "service/ftp_service.hpp"

namespace {

using namespace vantora;

constexpr std::string_view k_target = "VantoraHelper";

int start_up_error(const std::string& description) {
    std::fprintf(stderr, "Error: %s\n", description.c_str());
    return 1;
}

}  // namespace

int main() {
    main::quit_signal::install();  // first: a quit signal from here on is never fatal

    log::init_from_environment();
    log::info(k_target, "Vantora Mac Agent v1.0.6 시작");

    auto lock = autostart::InstanceLock::acquire(autostart::InstanceLock::default_folder());
    if (lock.outcome() == autostart::InstanceLock::Outcome::AlreadyRunning) {
        log::info(k_target, "이미 다른 인스턴스가 실행 중 — 종료합니다");
        return 0;
    }

    // Environment changes must happen before any other thread exists.
    platform::prepare_browser_environment();
    main::quit_signal::start_watch();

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
    auto store = std::make_shared<config::ConfigStore>(
        *folder, std::make_shared<config::SecretServiceStore>());
    auto loaded = store->load();
    if (!loaded) {
        return start_up_error(loaded.error().message());
    }
    network::set_endpoints(network::Endpoints::load(*folder));
    auto shared_config = std::make_shared<config::SharedConfig>(std::move(*loaded), store);
    const auto guid = shared_config->read([](const config::Config& c) { return c.unique_guid; });

    http::ClientOptions http_options;
    http_options.timeout = std::chrono::seconds(10);
    auto http_client = http::Client::create(http_options);
    if (!http_client) {
        std::fprintf(stderr, "HTTP 클라이언트 생성 실패: %s\n", http_client.error().text.c_str());
        return 101;
    }

    const auto& hosts = network::endpoints();
    auto link = protocol::SocketLink::create(rt->executor(), hosts.socketio_url(),
                                             hosts.report_fallback_url(), guid, *http_client);
    runtime::spawn(rt->executor(), protocol::run_socket_link(link), "socket link");
    auto collector = equipment::CollectorState::create(link, shared_config, rt->executor());
    runtime::spawn(rt->executor(), equipment::run_collector(collector), "collector");

    auto ftp_service = std::make_shared<service::FtpService>(shared_config, rt->executor());
    runtime::spawn(rt->executor(), service::run_restore(ftp_service), "FTP 모드 복원");

    if (shared_config->read([](const config::Config& c) { return c.launch_at_login; })) {
        if (auto registered = autostart::enable_launch_at_login(); !registered) {
            log::warn(k_target, "자동 시작 등록 실패: {}", registered.error());
        }
    }

    main::WindowDeps window;
    window.config = shared_config;
    window.runtime = rt;
    window.ftp_service = ftp_service;
    window.socket_link = link;
    window.collector_state = collector;
    window.start_public_ip_discovery = [executor = rt->executor()](auto slot) {
        network::start_public_ip_discovery(executor, std::move(slot));
    };
    // A quit signal during start-up ends it here, without building the window first.
    auto ran = main::quit_signal::requested() ? Result<void, std::string>{}
                                              : main::run_window(std::move(window));

    if (ran) {
        main::quit_signal::log_ended();
    }
    // Released in this order; the runtime goes last and takes every remaining task with it.
    ftp_service.reset();
    link->stop();
    collector.reset();
    link.reset();
    shared_config.reset();
    rt.reset();
    lock.release();
    if (!ran) {
        return start_up_error(ran.error());
    }
    return 0;
}
