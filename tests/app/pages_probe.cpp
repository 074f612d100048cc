// The window with its pages for the page tests: the real window entry with a configuration
// store in a test folder, an FTP controller whose receivers and account request are stand-ins
// (nothing listens or connects), no socket link, collector or address discovery. The service
// hosts point at 127.0.0.1, so the mini browser and the terms page stay on loopback.
// Commands arrive one per line on the FIFO named by VANTORA_PROBE_COMMANDS:
//   snapshot            print the next drawn frame's items ("PROBE item ...")
//   last                print the items of the frame drawn last (what is on screen now)
//   set <key> <value>   change the configuration and save it (keys: user pass port path launch)
//   task local|cloud    start local FTP, or CloudFTP with polling, from a task (as a restore would)
//   account ok|fail     how the stand-in account request answers
//   wanip <address>     fill the footer's WANIP slot
//   config              print the configuration ("PROBE config ...")
// Environment: VANTORA_PAGES_CONFIG_DIR (the configuration folder), VANTORA_PROBE_FONTS.
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/widgets.hpp"
#include "config/memory_secret_store.hpp"
#include "log/log.hpp"
#include "main/quit_signal.hpp"
#include "main/window_entry.hpp"
#include "network/endpoints.hpp"
#include "probe_commands.hpp"

using namespace vantora;

namespace {

struct Probe {
    std::shared_ptr<config::SharedConfig> config;
    std::shared_ptr<config::MemorySecretStore> secrets;
    // Released in reverse order, as the agent's main does: the service (and its strand) before
    // the runtime whose io_context the strand belongs to.
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<service::FtpService> service;
    std::shared_ptr<network::PublicIpSlot> public_ip;
    int snapshots_wanted = 0;
    int snapshot_number = 0;
    std::vector<std::string> items;
    std::vector<std::string> last_items;
    std::chrono::steady_clock::time_point last_drawn;
};

std::atomic<bool> g_account_fails{false};

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

void print_config(Probe& probe) {
    auto c = probe.config->snapshot();
    auto secret = probe.secrets->load(config::k_ftp_account).value_or("<none>");
    std::fprintf(stderr,
                 "PROBE config user=[%s] pass=[%s] secret=[%s] port=%u path=[%s] launch=%d "
                 "local=%d cloud=%d\n",
                 c.ftp_info.username.c_str(), c.ftp_info.password.c_str(), secret.c_str(),
                 c.ftp_server.port, c.ftp_info.path.c_str(), c.launch_at_login,
                 c.ftp_server.enabled, c.cloud_ftp.enabled);
}

void print_snapshot(Probe& probe, const std::vector<std::string>& items,
                    std::chrono::steady_clock::time_point drawn) {
    int n = ++probe.snapshot_number;
    // The monotonic clock is the same for every process: tests compare it with theirs.
    auto at = drawn.time_since_epoch();
    std::string out =
        "PROBE snapshot " + std::to_string(n) + " begin " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) + "\n";
    for (const auto& item : items) {
        out += "PROBE item\t" + item + "\n";
    }
    out += "PROBE snapshot " + std::to_string(n) + " end\n";
    std::fputs(out.c_str(), stderr);
}

void run_command(Probe& probe, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "snapshot") {
        ++probe.snapshots_wanted;
    } else if (verb == "last") {
        print_snapshot(probe, probe.last_items, probe.last_drawn);
    } else if (verb == "set") {
        std::string key;
        words >> key;
        // The value is the rest of the line after one space, spaces kept.
        auto at = line.find(key, 4) + key.size();
        std::string value = at < line.size() ? line.substr(at + 1) : "";
        (void)probe.config->update([&](config::Config& c) {
            if (key == "user") {
                c.ftp_info.username = value;
            } else if (key == "pass") {
                c.ftp_info.password = value;
            } else if (key == "port") {
                c.ftp_server.port = static_cast<std::uint16_t>(std::stoi(value));
            } else if (key == "path") {
                c.ftp_info.path = value;
            } else if (key == "launch") {
                c.launch_at_login = value == "1";
            }
        });
        std::fprintf(stderr, "PROBE set %s\n", key.c_str());
    } else if (verb == "task") {
        std::string which;
        words >> which;
        auto service = probe.service;
        if (which == "local") {
            runtime::spawn(
                probe.runtime->executor(),
                [](std::shared_ptr<service::FtpService> s) -> runtime::Task<void> {
                    (void)co_await s->start_local_ftp();
                }(service),
                "probe local");
        } else if (which == "cloud") {
            runtime::spawn(
                probe.runtime->executor(),
                [](std::shared_ptr<service::FtpService> s) -> runtime::Task<void> {
                    auto account = co_await s->start_cloud_ftp();
                    if (account) {
                        (void)co_await s->start_cloud_polling();
                    }
                }(service),
                "probe cloud");
        }
    } else if (verb == "account") {
        std::string how;
        words >> how;
        g_account_fails = how == "fail";
    } else if (verb == "wanip") {
        std::string address;
        words >> address;
        probe.public_ip->set(address);
    } else if (verb == "config") {
        print_config(probe);
    }
}

service::ReceiverTasks stand_in_tasks() {
    service::ReceiverTasks tasks;
    tasks.local_ftp_server =
        [](runtime::StopReceiver stop,
           std::shared_ptr<config::SharedConfig> config) -> runtime::Task<void> {
        auto port = config->read([](const config::Config& c) { return c.ftp_server.port; });
        std::fprintf(stderr, "PROBE receiver local started port=%u\n", port);
        co_await stop.wait();
        std::fprintf(stderr, "PROBE receiver local stopped\n");
    };
    tasks.cloud_poller = [](runtime::StopReceiver stop,
                            std::shared_ptr<config::SharedConfig>) -> runtime::Task<void> {
        std::fprintf(stderr, "PROBE receiver cloud started\n");
        co_await stop.wait();
        std::fprintf(stderr, "PROBE receiver cloud stopped\n");
    };
    tasks.request_account = [](std::shared_ptr<config::SharedConfig>)
        -> runtime::Task<Result<service::CloudFtpAccount, service::ServiceError>> {
        std::fprintf(stderr, "PROBE account request\n");
        if (g_account_fails) {
            co_return service::ServiceError::http_failure(
                "아이디 생성에 실패했습니다\n다시 한번 시도해 주세요");
        }
        co_return service::CloudFtpAccount{"ftp.cloud.test", "cloud-user", "cloud-pass"};
    };
    return tasks;
}

}  // namespace

int main() {
    // As the agent does: quit signals noted from the start, the window loop takes them.
    main::quit_signal::install();
    log::init_from_environment();
    const auto quit_watch = main::quit_signal::start_watch();
    auto hosts = network::Endpoints::compiled();
    // Port 443 of loopback: nothing answers there.
    hosts.service_request = "127.0.0.1";
    hosts.cloudftp_web = "127.0.0.1";
    network::set_endpoints(hosts);

    Probe probe;
    const char* folder = std::getenv("VANTORA_PAGES_CONFIG_DIR");
    if (!folder) {
        std::fprintf(stderr, "Error: VANTORA_PAGES_CONFIG_DIR not set\n");
        return 1;
    }
    probe.secrets = std::make_shared<config::MemorySecretStore>();
    auto store = std::make_shared<config::ConfigStore>(folder, probe.secrets);
    config::Config initial;
    initial.unique_guid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    initial.ftp_info.username = "scanner";
    initial.ftp_info.password = "pw";
    initial.ftp_info.path = "~/Scans";
    initial.launch_at_login = false;
    (void)store->save(initial);
    probe.config = std::make_shared<config::SharedConfig>(initial, store);
    probe.runtime = std::make_shared<runtime::Runtime>(1);
    probe.service = std::make_shared<service::FtpService>(probe.config, probe.runtime->executor(),
                                                          stand_in_tasks());

    app::AgentServices services;
    services.config = probe.config;
    services.runtime = probe.runtime;
    services.ftp_service = probe.service;
    main::WindowOptions deps;
    deps.start_public_ip_discovery = [&](std::shared_ptr<network::PublicIpSlot> slot) {
        probe.public_ip = slot;
    };
    if (const char* fonts = std::getenv("VANTORA_PROBE_FONTS")) {
        deps.font_candidates = {fonts};
    }
    test::ProbeCommands commands;
    app::widgets::set_item_tracer([&](const app::widgets::TracedItem& item) {
        char geometry[128];
        std::snprintf(geometry, sizeof geometry, "%.1f %.1f %.1f %.1f\t%d %d", item.min.x,
                      item.min.y, item.max.x, item.max.y, item.enabled, item.checked);
        probe.items.push_back(std::string(item.kind) + "\t" + escaped(item.label) + "\t" +
                              escaped(item.value) + "\t" + geometry);
    });
    deps.hooks.on_ready = [&](platform::Tray*) {
        commands.start([&](const std::string& line) { run_command(probe, line); });
        std::fprintf(stderr, "PROBE ready\n");
    };
    deps.hooks.on_draw = [&] {
        probe.last_drawn = std::chrono::steady_clock::now();
        if (probe.snapshots_wanted > 0) {
            --probe.snapshots_wanted;
            print_snapshot(probe, probe.items, probe.last_drawn);
        }
        probe.last_items = std::move(probe.items);
        probe.items.clear();
    };
    deps.hooks.on_pass = [&](const main::LoopPass& pass) {
        std::fprintf(stderr, "PROBE pass visible=%d drew=%d\n", pass.visible, pass.drew);
    };

    auto result = main::run_window(services, std::move(deps));
    app::widgets::set_item_tracer({});
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "PROBE exit\n");
    return 0;
}
