// The window alone, for tests and benchmarks: the real window entry with a configuration in
// memory and no background tasks besides the background-picture download, which makes no
// request unless VANTORA_PROBE_BACKGROUND_URL names an address. Commands arrive one per
// line on the FIFO named by VANTORA_PROBE_COMMANDS:
//   menu <id>...   choose these status-menu items, all before the next frame
//   dark | light   switch GTK's prefer-dark setting
//   browser <url>  open the mini browser on this page (never the service's own address)
//   close-browsers close every mini browser window and end their process, as quitting does
//   scale <s>      take <s> as the desktop's content scale, as GLFW's callback would
// Environment: VANTORA_PROBE_FONTS (":"-separated font candidates; set but empty: none),
// VANTORA_PROBE_LOGO (a file used as the logo instead of the embedded one),
// VANTORA_PROBE_HANGUL=1 (draw "가" and "각" in two fixed places),
// VANTORA_PROBE_BACKGROUND_URL (the background picture address; unset: none, so no request),
// VANTORA_PROBE_BACKGROUND_RETRY_MS (retry pace of that download),
// VANTORA_PROBE_TRAY_HOST=1 (a tray host on the session bus, so that closing hides the window),
// VANTORA_PROBE_RELEASE_AFTER_MS (how long a hidden window keeps its surface; unset: 60 s).
// Reports on standard error: "PROBE ready", "PROBE pass visible=<0|1> drew=<0|1>",
// "PROBE first-frame-ms <n>", "PROBE first-frame-cpu-ms <n>", "PROBE exit".
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "main/quit_signal.hpp"
#include "main/window_entry.hpp"
#include "platform/browser_window.hpp"
#include "probe_commands.hpp"
#include "status_notifier_watcher.hpp"
#include "ui/webview.hpp"

using namespace vantora;

namespace {

long long process_cpu_ms() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return static_cast<long long>(cpu.tv_sec) * 1000 + cpu.tv_nsec / 1000000;
}

struct Probe {
    platform::Tray* tray = nullptr;
    std::optional<float> scale;
    /// When the last command arrived: a window shown again reports the time to its frame.
    std::chrono::steady_clock::time_point last_command;
    long long last_command_cpu_ms = 0;
};

void run_command(Probe& probe, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    probe.last_command = std::chrono::steady_clock::now();
    probe.last_command_cpu_ms = process_cpu_ms();
    if (verb == "menu") {
        std::string id;
        while (words >> id) {
            if (!probe.tray || !probe.tray->activate_item(id)) {
                std::fprintf(stderr, "PROBE no-menu-item %s\n", id.c_str());
            }
        }
    } else if (verb == "browser") {
        std::string url;
        if (words >> url) {
            ui::open_mini_browser(url);
        }
    } else if (verb == "close-browsers") {
        platform::close_browser_windows();
    } else if (verb == "scale") {
        float scale = 0;
        if (words >> scale) {
            probe.scale = scale;
        }
    } else if (verb == "dark" || verb == "light") {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     verb == "dark" ? TRUE : FALSE, nullptr);
    }
}

void draw_hangul_samples() {
    // The body font: the one that carries the whole Hangul block.
    ImFont* body = ImGui::GetIO().FontDefault;
    const char* samples[] = {"가", "각"};
    for (int i = 0; i < 2; ++i) {
        ImGui::SetNextWindowPos(ImVec2(60.0f + 100.0f * i, 300));
        ImGui::SetNextWindowSize(ImVec2(60, 60));
        std::string name = "##sample" + std::to_string(i);
        ImGui::Begin(name.c_str(), nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoSavedSettings);
        ImGui::PushFont(body);
        ImGui::SetWindowFontScale(3.0f);
        ImGui::TextUnformatted(samples[i]);
        ImGui::PopFont();
        ImGui::End();
    }
}

}  // namespace

int main() {
    auto started = std::chrono::steady_clock::now();
    // As the agent does: quit signals noted from the start, the window loop takes them.
    main::quit_signal::install();
    log::init_from_environment();
    const auto quit_watch = main::quit_signal::start_watch();
    Probe probe;
    std::optional<test::StatusNotifierWatcher> tray_host;
    if (std::getenv("VANTORA_PROBE_TRAY_HOST")) {
        tray_host.emplace(true);
    }

    main::WindowOptions deps;
    app::AgentServices services;
    config::Config config;
    config.unique_guid = "00000000-0000-4000-8000-000000000000";
    config.ftp_info.path = "/tmp/scan";
    if (const char* url = std::getenv("VANTORA_PROBE_BACKGROUND_URL")) {
        config.background_image_url = url;
    }
    if (const char* release = std::getenv("VANTORA_PROBE_RELEASE_AFTER_MS")) {
        deps.release_hidden_after = std::chrono::milliseconds(std::atol(release));
    }
    if (const char* retry = std::getenv("VANTORA_PROBE_BACKGROUND_RETRY_MS")) {
        deps.background_download.retry_after = std::chrono::milliseconds(std::atol(retry));
    }
    services.config = std::make_shared<config::SharedConfig>(config, nullptr);
    services.runtime = std::make_shared<runtime::Runtime>(1);
    if (const char* fonts = std::getenv("VANTORA_PROBE_FONTS")) {
        deps.font_candidates.clear();
        std::istringstream list(fonts);
        std::string path;
        while (std::getline(list, path, ':')) {
            if (!path.empty()) {
                deps.font_candidates.emplace_back(path);
            }
        }
    }
    std::vector<std::uint8_t> logo;
    if (const char* logo_path = std::getenv("VANTORA_PROBE_LOGO")) {
        std::ifstream in(logo_path, std::ios::binary);
        logo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        logo.push_back(0);  // never empty, so the embedded logo is not taken instead
        deps.logo_png = logo;
    }
    test::ProbeCommands commands;
    bool hangul = std::getenv("VANTORA_PROBE_HANGUL") != nullptr;
    bool first_frame = true;
    bool was_hidden = false;

    deps.hooks.on_ready = [&](platform::Tray* tray) {
        probe.tray = tray;
        commands.start([&](const std::string& line) { run_command(probe, line); });
        std::fprintf(stderr, "PROBE ready\n");
    };
    deps.hooks.on_pass = [&](const main::LoopPass& pass) {
        if (pass.drew && first_frame) {
            first_frame = false;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            timespec cpu{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            std::fprintf(stderr, "PROBE first-frame-ms %lld\n", static_cast<long long>(ms.count()));
            // CPU time of all threads up to here: start-up cost independent of machine load.
            std::fprintf(stderr, "PROBE first-frame-cpu-ms %lld\n",
                         static_cast<long long>(cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000));
        }
        if (pass.drew && was_hidden) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - probe.last_command);
            std::fprintf(stderr, "PROBE show-frame-ms %lld\n", static_cast<long long>(ms.count()));
            std::fprintf(stderr, "PROBE show-frame-cpu-ms %lld\n",
                         process_cpu_ms() - probe.last_command_cpu_ms);
        }
        if (pass.drew || !pass.visible) {
            was_hidden = !pass.visible;
        }
        std::fprintf(stderr, "PROBE pass visible=%d drew=%d\n", pass.visible, pass.drew);
    };
    if (hangul) {
        deps.hooks.on_draw = draw_hangul_samples;
    }
    deps.hooks.take_scale = [&] { return std::exchange(probe.scale, std::nullopt); };

    auto result = main::run_window(services, std::move(deps));
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    main::quit_signal::log_ended();
    std::fprintf(stderr, "PROBE exit\n");
    return 0;
}
