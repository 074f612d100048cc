// Process entry: start-up in a fixed order, the event loop on the main thread, then the quit path.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "autostart/instance_lock.hpp"
#include "config/config.hpp"
#include "config/secret_store.hpp"
#include "equipment/collector.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "network/endpoints.hpp"
#include "protocol/sender.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace vantora;

constexpr std::string_view k_target = "VantoraHelper";

int start_up_error(const std::string& description) {
    std::fprintf(stderr, "Error: %s\n", description.c_str());
    return 1;
}

// Until the window runs the loop, the main thread only waits for the end signals.
void wait_for_quit_signal(const sigset_t& signals) {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
}

}  // namespace

int main() {
    log::init_from_environment();
    log::info(k_target, "Vantora Mac Agent v1.0.6 시작");

    auto lock = autostart::InstanceLock::acquire(autostart::InstanceLock::default_folder());
    if (lock.outcome() == autostart::InstanceLock::Outcome::AlreadyRunning) {
        log::info(k_target, "이미 다른 인스턴스가 실행 중 — 종료합니다");
        return 0;
    }

    // SIGINT and SIGTERM (a logout) take the normal quit path; every thread started from here on
    // inherits the blocked mask, so only the main thread sees them.
    sigset_t quit_signals;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGINT);
    sigaddset(&quit_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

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

    wait_for_quit_signal(quit_signals);

    log::info(k_target, "종료");
    link->stop();
    collector.reset();
    link.reset();
    shared_config.reset();
    rt.reset();
    lock.release();
    return 0;
}
