// The window's event loop: GTK for the status item and the desktop settings, the native window
// (GLFW, OpenGL, Dear ImGui) for the content, and GLib doing the blocking wait for all of them.
#include "main/window_entry.hpp"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <imgui.h>
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <optional>

#include "app/resources.hpp"
#include "app/theme.hpp"
#include "app/window_state.hpp"
#include "app/window_update.hpp"
#include "log/log.hpp"
#include "main/frame_pacer.hpp"
#include "main/native_window.hpp"
#include "main/quit_signal.hpp"
#include "main/tray_item.hpp"
#include "platform/appearance.hpp"
#include "platform/browser_window.hpp"
#include "platform/menu_events.hpp"
#include "platform/working_set.hpp"

namespace vantora::main {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* k_target = "VantoraHelper";

/// Flags the GLib callbacks leave for the loop.
struct Wakeups {
    bool x_readable = false;
    bool repaint_due = true;
    guint repaint_source = 0;
    guint quit_source = 0;
    std::shared_ptr<platform::MenuEventQueue> menu;
    autostart::ControlListener* show_requests = nullptr;
};

gboolean on_x_readable(gint, GIOCondition, gpointer data) {
    static_cast<Wakeups*>(data)->x_readable = true;
    return G_SOURCE_CONTINUE;
}

gboolean on_repaint_timer(gpointer data) {
    auto* wakeups = static_cast<Wakeups*>(data);
    wakeups->repaint_due = true;
    wakeups->repaint_source = 0;
    return G_SOURCE_REMOVE;
}

gboolean on_quit_signal(gint, GIOCondition, gpointer data) {
    // A termination signal is a quit chosen from outside: it takes the menu's quit path. The
    // descriptor stays readable, so the source goes once it has been taken.
    auto* wakeups = static_cast<Wakeups*>(data);
    wakeups->menu->push(platform::k_menu_quit_id);
    wakeups->quit_source = 0;
    return G_SOURCE_REMOVE;
}

gboolean on_show_request(gint, GIOCondition, gpointer data) {
    // Another start of the agent asks for the window: the menu's show path.
    auto* wakeups = static_cast<Wakeups*>(data);
    if (wakeups->show_requests->take_requests() > 0) {
        log::info(k_target, "다른 실행에서 창 보이기 요청");
        wakeups->menu->push(platform::k_menu_show_id);
    }
    return G_SOURCE_CONTINUE;
}

/// The GLib sources of the loop, removed in one place when it ends.
class LoopSources {
  public:
    LoopSources(Wakeups& wakeups, Display* display) : m_wakeups(wakeups) {
        watch_display(display);
        if (wakeups.show_requests) {
            m_sources.push_back(
                g_unix_fd_add(wakeups.show_requests->fd(), G_IO_IN, on_show_request, &wakeups));
        }
        // A quit signal of any moment, earlier ones included (see quit_signal.hpp).
        if (quit_signal::descriptor() >= 0) {
            wakeups.quit_source =
                g_unix_fd_add(quit_signal::descriptor(), G_IO_IN, on_quit_signal, &wakeups);
        }
    }
    ~LoopSources() {
        watch_display(nullptr);
        for (guint source : m_sources) {
            g_source_remove(source);
        }
        if (m_wakeups.quit_source) {
            g_source_remove(m_wakeups.quit_source);
        }
        if (m_wakeups.repaint_source) {
            g_source_remove(m_wakeups.repaint_source);
        }
    }

    /// One timer for the repaint rule, armed for the nearest deadline the update asked for.
    void arm_repaint(Clock::time_point deadline) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (m_wakeups.repaint_source) {
            g_source_remove(m_wakeups.repaint_source);
        }
        m_wakeups.repaint_source =
            g_timeout_add(static_cast<guint>(std::max<std::int64_t>(ms.count(), 0)),
                          on_repaint_timer, &m_wakeups);
    }

    /// Input of this X connection wakes the loop (null: none, the window's surface is gone).
    void watch_display(Display* display) {
        if (m_display_source) {
            g_source_remove(m_display_source);
            m_display_source = 0;
        }
        if (display) {
            m_display_source =
                g_unix_fd_add(ConnectionNumber(display), G_IO_IN, on_x_readable, &m_wakeups);
        }
    }

  private:
    Wakeups& m_wakeups;
    std::vector<guint> m_sources;
    guint m_display_source = 0;
};

/// Blocks in GLib until there is something to do (X input, the repaint timer, the status menu,
/// D-Bus, a signal, a show request) unless work is already pending; then runs whatever else
/// became ready. True when window-system input arrived.
bool wait_for_work(Wakeups& wakeups, Display* display, bool frame_pending) {
    bool x_queued = display && XPending(display) > 0;
    if (!x_queued && !frame_pending && !wakeups.repaint_due && !wakeups.x_readable) {
        g_main_context_iteration(nullptr, TRUE);
    }
    for (int i = 0; i < 32 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return std::exchange(wakeups.x_readable, false) || x_queued ||
           (display && XPending(display) > 0);
}

/// ImGui's context for the window's lifetime (its settings and log files off).
struct ImGuiContextGuard {
    ImGuiContextGuard() {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
    }
    ~ImGuiContextGuard() { ImGui::DestroyContext(); }
};

/// What the window factory builds once the native window exists.
struct WindowKit {
    std::shared_ptr<platform::MenuEventQueue> menu = std::make_shared<platform::MenuEventQueue>();
    std::unique_ptr<platform::Tray> tray;
    /// The status item's logo (PNG), drawn again at each new scale.
    std::span<const std::uint8_t> logo;
    std::unique_ptr<platform::TrayHost> tray_host;
    std::unique_ptr<app::FontAtlas> fonts;
    std::shared_ptr<ui::GlTextureStore> textures = std::make_shared<ui::GlTextureStore>();
    std::shared_ptr<ui::BackgroundState> background;
    std::unique_ptr<platform::Appearance> appearance;
    std::optional<app::WindowState> state;
};

/// The window factory: tray-host watch, fonts and theme, background picture, WANIP slot, state
/// (the status item follows the first pass, see add_tray_item).
void build_kit(WindowKit& parts, const app::AgentServices& services, WindowOptions& options,
               float scale) {
    parts.tray_host = platform::watch_tray_host();
    parts.fonts = std::make_unique<app::FontAtlas>(options.font_candidates);
    parts.fonts->set_density(scale);
    parts.fonts->load();
    app::apply_light_theme(ImGui::GetStyle());
    if (services.runtime && services.config) {
        parts.background =
            ui::start_background(*services.runtime, *services.config, options.background_download);
    }
    auto public_ip = std::make_shared<network::PublicIpSlot>();
    if (options.start_public_ip_discovery) {
        options.start_public_ip_discovery(public_ip);
    }
    parts.state.emplace(app::build_window_state(
        services,
        {.background = parts.background, .textures = parts.textures, .public_ip = public_ip}));
    parts.state->scale = scale;
    parts.state->pictures->set_density(scale);
    parts.state->tray_reachable = [&parts] {
        return parts.tray != nullptr && parts.tray_host->present();
    };
    parts.appearance = platform::watch_appearance();
}

/// The status item, made once the first pass is over: decoding and scaling the logo and
/// registering the item on the session bus would otherwise keep the first frame waiting.
void add_tray_item(WindowKit& parts, const WindowOptions& options) {
    parts.logo = options.logo_png.empty() ? app::embedded_resource("logo.png") : options.logo_png;
    parts.tray = create_tray_item(parts.menu, parts.logo, parts.state->scale);
    if (options.hooks.on_ready) {
        options.hooks.on_ready(parts.tray.get());
    }
}

/// Makes the fonts, the pictures, the background and the status icon for the surface's scale
/// when it is not the one they were made for (the desktop's scale changed, or a surface built
/// again found another). True when anything was made anew.
bool follow_scale(NativeWindow& native, WindowKit& parts) {
    const float scale = native.scale();
    if (!native.has_surface() || scale == parts.fonts->density()) {
        return false;
    }
    auto began = Clock::now();
    parts.state->scale = scale;
    if (parts.fonts->set_density(scale)) {
        native.upload_fonts();
    }
    parts.state->pictures->set_density(scale);
    if (parts.background) {
        // Made again for the new size from the kept download, in the next update.
        parts.background->release_texture(*parts.textures);
    }
    // Not made yet before the first pass ends: it is then made at the scale of that moment.
    if (parts.tray) {
        rescale_tray_item(*parts.tray, parts.logo, scale);
    }
    log::info(k_target, "화면 배율 {:.2f}: 글꼴과 그림을 다시 만듦 ({} ms)", scale,
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    return true;
}

/// Gives up everything a hidden window does not need: its textures, the baked fonts, the GL
/// context, the native window and GLFW's X connection (the GL driver goes with them), then the
/// freed heap and the pages of libraries that are no longer used.
void release_while_hidden(NativeWindow& native, WindowKit& parts) {
    auto began = Clock::now();
    if (parts.background) {
        parts.background->release_texture(*parts.textures);
    }
    parts.state->pictures->release();
    parts.fonts->release();
    native.release_surface();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    std::size_t trimmed = platform::trim_library_pages();
    log::debug(k_target, "숨긴 창의 자원 해제 ({} ms, 라이브러리 페이지 {} MB)",
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count(),
               trimmed >> 20);
}

}  // namespace

Result<void, std::string> run_window(const app::AgentServices& services, WindowOptions options) {
    // GTK first: it owns the status item and the desktop settings, and GLFW must not be the one
    // to initialise X threading behind its back.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::string("GTK 초기화 실패: 디스플레이에 연결할 수 없음");
    }
    ImGuiContextGuard imgui;
    auto created = NativeWindow::create();
    if (!created) {
        return created.error();
    }
    NativeWindow& native = **created;
    WindowKit parts;
    build_kit(parts, services, options, native.scale());
    app::WindowState& state = *parts.state;
    app::FontAtlas& fonts = *parts.fonts;
    native.upload_fonts();

    // GLib waits for X input, the repaint timer, the status menu, D-Bus and the signals at once.
    Wakeups wakeups;
    wakeups.menu = parts.menu;
    wakeups.show_requests = options.show_requests;
    Display* display = native.display();
    LoopSources sources(wakeups, display);

    bool was_dark = false;
    // Start-up's scratch memory and pages go once the first full set of fonts is in use.
    bool trim_after_bake = true;
    // Since when the window has been hidden on request with its surface still there.
    std::optional<Clock::time_point> hidden_since;
    FramePacer pacer;
    bool first_pass = true;
    while (true) {
        bool input = wait_for_work(wakeups, display, pacer.busy());
        native.poll_events();
        if (input) {
            pacer.input();
        }

        // The toolkit follows the desktop into dark mode; the update's theme guard undoes it
        // before anything is drawn. (A hidden window notices the change when shown again.)
        if (native.has_surface()) {
            bool dark = parts.appearance->prefers_dark();
            if (dark && !was_dark) {
                ImGui::StyleColorsDark();
            }
            was_dark = dark;
        }

        // One guard for the update and the frame: an exception from either is logged and the
        // pass ends there; the next pass starts afresh.
        LoopPass pass;
        bool drawing = false;
        try {
            app::update_window(state, native, *parts.menu);
            if (native.close_requested()) {
                break;  // quitting: the close was not cancelled
            }
            if (native.take_surface_opened()) {
                // Shown again after release_while_hidden: a new X connection and GL context;
                // the small atlas is ready to upload, the whole Hangul block follows the first
                // frame.
                display = native.display();
                sources.watch_display(display);
                native.upload_fonts();
                was_dark = false;
                trim_after_bake = true;
            }
            if (options.hooks.take_scale) {
                if (auto scale = options.hooks.take_scale()) {
                    native.set_scale(*scale);
                }
            }
            if (follow_scale(native, parts)) {
                pacer.owe_frame();
            }
            pass.visible = native.visible();
            pacer.visibility(pass.visible);
            if (pacer.should_draw(std::exchange(wakeups.repaint_due, false))) {
                drawing = true;
                const auto drawn = native.draw_frame([&] {
                    app::draw_window(state, native, fonts);
                    if (options.hooks.on_draw) {
                        options.hooks.on_draw();
                    }
                });
                drawing = false;
                pass.drew = true;
                pacer.drawn(drawn);
                if (native.input_queued()) {
                    pacer.owe_frame();  // input still waiting for its frame
                }
            }
        } catch (const std::exception& e) {
            log::error(k_target, "프레임 그리기 실패: {}", e.what());
            pass.visible = native.visible();
        } catch (...) {
            log::error(k_target, "프레임 그리기 실패: 알 수 없는 예외");
            pass.visible = native.visible();
        }
        if (drawing) {
            pacer.drawn(std::nullopt);  // a frame that threw counts as a changed picture
        }

        if (pass.visible) {
            hidden_since.reset();
        } else if (native.has_surface() && native.hidden_on_request()) {
            // Kept for a while: a window closed and soon shown again comes back at once.
            auto now = Clock::now();
            if (!hidden_since) {
                hidden_since = now;
            }
            if (now - *hidden_since >= options.release_hidden_after) {
                release_while_hidden(native, parts);
                display = nullptr;
                sources.watch_display(nullptr);
                hidden_since.reset();
            } else {
                native.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(
                    *hidden_since + options.release_hidden_after - now));
            }
        }

        if (auto deadline = native.take_repaint_deadline()) {
            sources.arm_repaint(*deadline);
        }
        if (options.hooks.on_pass) {
            options.hooks.on_pass(pass);
        }
        if (std::exchange(first_pass, false)) {
            add_tray_item(parts, options);
        }
        // Once a frame is on screen: the whole Hangul block, then a frame drawn with it.
        if (pass.drew && fonts.pending()) {
            auto began = Clock::now();
            fonts.complete();
            native.upload_fonts();
#ifdef __GLIBC__
            // Baking leaves tens of megabytes of freed scratch memory in the heap; give it back.
            malloc_trim(0);
#endif
            if (std::exchange(trim_after_bake, false)) {
                // The shader compiler and the start-up code have done their work.
                platform::trim_library_pages();
            }
            log::debug("VantoraHelper::app", "한글 전체 글꼴 준비 완료 ({} ms)",
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began)
                           .count());
            pacer.owe_frame();
        }
    }

    native.set_visible(false);
    // The mini browser's windows go with the agent.
    platform::close_browser_windows();
    parts.tray.reset();
    parts.appearance.reset();
    // Textures go while the GL context still exists.
    if (parts.background) {
        parts.background->release_texture(*parts.textures);
    }
    state.pictures->release();
    return {};
}

}  // namespace vantora::main
