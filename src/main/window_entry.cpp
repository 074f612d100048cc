// The native side of the window: GTK (for the status item and the desktop settings), GLFW with
// an OpenGL 3 context, Dear ImGui, and an event loop in which GLib does the blocking wait.
#include "main/window_entry.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "app/resources.hpp"
#include "app/viewport.hpp"
#include "app/window_state.hpp"
#include "app/window_update.hpp"
#include "log/log.hpp"
#include "main/menu_bar.hpp"
#include "main/quit_signal.hpp"
#include "platform/appearance.hpp"
#include "platform/browser_window.hpp"
#include "platform/menu_events.hpp"
#include "ui/image.hpp"

#ifndef GL_TEXTURE_SWIZZLE_RGBA
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif

namespace vantora::main {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* k_target = "VantoraHelper";
constexpr int k_width = 398;
constexpr int k_height = 485;
/// Frames drawn after input, so that a press and its release both reach the toolkit at once.
constexpr int k_extra_frames_after_input = 2;

/// The GLFW window as the update sees it.
class GlfwViewport final : public app::Viewport {
  public:
    explicit GlfwViewport(GLFWwindow* window) : m_window(window) {}

    void set_visible(bool visible) override {
        if (visible) {
            glfwShowWindow(m_window);
        } else {
            glfwHideWindow(m_window);
        }
    }
    bool visible() const override { return glfwGetWindowAttrib(m_window, GLFW_VISIBLE) != 0; }
    void focus() override { glfwFocusWindow(m_window); }
    void close() override { glfwSetWindowShouldClose(m_window, GLFW_TRUE); }
    bool close_requested() const override { return glfwWindowShouldClose(m_window) != 0; }
    void cancel_close() override { glfwSetWindowShouldClose(m_window, GLFW_FALSE); }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        auto at = Clock::now() + delay;
        if (!m_repaint_at || at < *m_repaint_at) {
            m_repaint_at = at;
        }
    }
    void fonts_changed() override { m_fonts_dirty = true; }

    /// Takes the pending repaint deadline (the loop arms its timer with it).
    std::optional<Clock::time_point> take_repaint_deadline() {
        return std::exchange(m_repaint_at, {});
    }
    bool take_fonts_dirty() { return std::exchange(m_fonts_dirty, false); }

  private:
    GLFWwindow* m_window;
    std::optional<Clock::time_point> m_repaint_at;
    bool m_fonts_dirty = false;
};

/// The font atlas as an 8-bit texture whose red channel is read as alpha (white glyphs): a
/// quarter of the memory of the RGBA texture the renderer back-end would make.
class FontTexture {
  public:
    ~FontTexture() { release(); }

    void upload() {
        ImGuiIO& io = ImGui::GetIO();
        // The back-end's own RGBA texture, if it made one, goes first.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        release();
        GLint last = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        if (glfwExtensionSupported("GL_ARB_texture_swizzle")) {
            io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
            const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE,
                         pixels);
        } else {
            io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels);
        }
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(m_texture)));
        // The pixels live on in the texture only.
        io.Fonts->ClearTexData();
    }

    void release() {
        if (m_texture) {
            glDeleteTextures(1, &m_texture);
            m_texture = 0;
        }
    }

  private:
    GLuint m_texture = 0;
};

/// Flags the GLib callbacks leave for the loop.
struct Wakeups {
    bool x_readable = false;
    bool repaint_due = true;
    guint repaint_source = 0;
    guint quit_source = 0;
    std::shared_ptr<platform::MenuEventQueue> menu;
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

void on_glfw_error(int code, const char* text) {
    log::warn(k_target, "GLFW 오류 {}: {}", code, text ? text : "");
}

void set_window_icon(GLFWwindow* window) {
    auto icon = ui::decode_rgba(app::embedded_resource("window_icon.png"));
    if (!icon) {
        return;  // the window simply has no icon
    }
    GLFWimage image{icon->width, icon->height, icon->pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
}

/// Everything GLFW and ImGui own, torn down in reverse order.
struct NativeWindow {
    GLFWwindow* window = nullptr;
    bool glfw_up = false;
    bool imgui_up = false;

    ~NativeWindow() {
        if (imgui_up) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
        }
        if (window) {
            glfwDestroyWindow(window);
        }
        if (glfw_up) {
            glfwTerminate();
        }
    }
};

}  // namespace

Result<void, std::string> run_window(WindowDeps deps) {
    // Before any web view exists (and as early as this code can): the mini browser's settings.
    platform::prepare_browser_environment();
    // GTK first: it owns the status item and the desktop settings, and GLFW must not be the one
    // to initialise X threading behind its back.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::string("GTK 초기화 실패: 디스플레이에 연결할 수 없음");
    }
    glfwSetErrorCallback(on_glfw_error);
    NativeWindow native;
    if (!(native.glfw_up = glfwInit())) {
        return std::string("GLFW 초기화 실패");
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    native.window = glfwCreateWindow(k_width, k_height, "Vantora Helper", nullptr, nullptr);
    if (!native.window) {
        const char* text = nullptr;
        glfwGetError(&text);
        return std::string("창을 만들 수 없음: ") + (text ? text : "");
    }
    GLFWwindow* window = native.window;
    glfwSetWindowSizeLimits(window, k_width, k_height, k_width, k_height);
    set_window_icon(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    native.imgui_up = true;

    // The window factory: status item, fonts and theme, then the window state.
    auto menu = std::make_shared<platform::MenuEventQueue>();
    auto logo = deps.logo_png.empty() ? app::embedded_resource("logo.png") : deps.logo_png;
    std::unique_ptr<platform::Tray> tray = create_menu_bar_item(menu, logo);
    app::FontTheme fonts(deps.font_candidates);
    fonts.apply();
    // The background picture: its shared state, and the download task on the runtime.
    auto textures = std::make_shared<ui::GlTextureStore>();
    std::shared_ptr<ui::BackgroundState> background;
    if (deps.runtime && deps.config) {
        background = ui::start_background(*deps.runtime, *deps.config, deps.background_download);
    }
    // The footer's WANIP slot, filled by the discovery task.
    auto public_ip = std::make_shared<network::PublicIpSlot>();
    if (deps.start_public_ip_discovery) {
        deps.start_public_ip_discovery(public_ip);
    }
    app::WindowState state =
        app::build_window_state({.config = std::move(deps.config),
                                 .socket_link = std::move(deps.socket_link),
                                 .collector_state = std::move(deps.collector_state),
                                 .ftp_service = std::move(deps.ftp_service),
                                 .runtime = std::move(deps.runtime),
                                 .background = background,
                                 .textures = textures,
                                 .public_ip = public_ip});
    auto appearance = platform::watch_appearance();
    GlfwViewport viewport(window);
    FontTexture font_texture;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    font_texture.upload();

    // GLib waits for X input, the repaint timer, the status menu, D-Bus and the signals at once.
    Wakeups wakeups;
    wakeups.menu = menu;
    Display* display = glfwGetX11Display();
    guint x_source = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, on_x_readable, &wakeups);
    // A quit signal of any moment, earlier ones included (see quit_signal.hpp).
    if (quit_signal::descriptor() >= 0) {
        wakeups.quit_source =
            g_unix_fd_add(quit_signal::descriptor(), G_IO_IN, on_quit_signal, &wakeups);
    }

    if (deps.hooks.on_ready) {
        deps.hooks.on_ready(tray.get());
    }

    bool was_dark = false;
    bool was_visible = true;
    int extra_frames = 1;
    while (true) {
        bool x_queued = XPending(display) > 0;
        if (!x_queued && extra_frames == 0 && !wakeups.repaint_due && !wakeups.x_readable) {
            g_main_context_iteration(nullptr, TRUE);
        }
        // Whatever else became ready (menu clicks, D-Bus) is handled before the frame.
        for (int i = 0; i < 32 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
        bool input = std::exchange(wakeups.x_readable, false) || x_queued || XPending(display) > 0;
        glfwPollEvents();
        if (input) {
            extra_frames = std::max(extra_frames, k_extra_frames_after_input);
        }

        // The toolkit follows the desktop into dark mode; the update's theme guard undoes it.
        bool dark = appearance->prefers_dark();
        if (dark && !was_dark) {
            ImGui::StyleColorsDark();
        }
        was_dark = dark;

        app::update_window(state, viewport, *menu, fonts);
        if (viewport.close_requested()) {
            break;  // quitting: the close was not cancelled
        }
        if (viewport.take_fonts_dirty()) {
            font_texture.upload();
        }

        LoopPass pass;
        pass.visible = viewport.visible();
        // A window shown again is drawn at once, not at the next repaint tick.
        if (pass.visible && !was_visible) {
            extra_frames = std::max(extra_frames, 1);
        }
        was_visible = pass.visible;
        bool repaint = std::exchange(wakeups.repaint_due, false);
        if (pass.visible && (repaint || extra_frames > 0)) {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            app::draw_window(state, viewport, fonts);
            if (deps.hooks.on_draw) {
                deps.hooks.on_draw();
            }
            ImGui::Render();
            int fb_width = 0;
            int fb_height = 0;
            glfwGetFramebufferSize(window, &fb_width, &fb_height);
            glViewport(0, 0, fb_width, fb_height);
            glClearColor(1, 1, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
            pass.drew = true;
            if (extra_frames > 0) {
                --extra_frames;
            }

        } else if (!pass.visible) {
            extra_frames = 0;
        }

        // One timer for the repaint rule, armed for the nearest deadline the update asked for.
        if (auto deadline = viewport.take_repaint_deadline()) {
            auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (wakeups.repaint_source) {
                g_source_remove(wakeups.repaint_source);
            }
            wakeups.repaint_source =
                g_timeout_add(static_cast<guint>(std::max<std::int64_t>(ms.count(), 0)),
                              on_repaint_timer, &wakeups);
        }
        if (deps.hooks.on_pass) {
            deps.hooks.on_pass(pass);
        }
        // Once a frame is on screen: the whole Hangul block, then a frame drawn with it.
        if (pass.drew && fonts.pending()) {
            auto began = Clock::now();
            fonts.complete();
            font_texture.upload();
#ifdef __GLIBC__
            // Baking leaves tens of megabytes of freed scratch memory in the heap; give it back.
            malloc_trim(0);
#endif
            log::debug("VantoraHelper::app", "한글 전체 글꼴 준비 완료 ({} ms)",
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began)
                           .count());
            extra_frames = std::max(extra_frames, 1);
        }
    }

    g_source_remove(x_source);
    if (wakeups.quit_source) {
        g_source_remove(wakeups.quit_source);
    }
    if (wakeups.repaint_source) {
        g_source_remove(wakeups.repaint_source);
    }
    glfwHideWindow(window);
    tray.reset();
    appearance.reset();
    font_texture.release();
    // Textures go while the GL context still exists.
    if (background) {
        background->release_texture(*textures);
    }
    state.pictures->release();
    return {};
}

}  // namespace vantora::main
