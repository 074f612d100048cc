#include "main/native_window.hpp"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <span>

#include "app/resources.hpp"
#include "log/log.hpp"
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

constexpr const char* k_target = "VantoraHelper";
constexpr int k_width = app::k_window_width;
constexpr int k_height = app::k_window_height;
/// Content scales beyond these are taken as these: below 1 the 11-point texts would be
/// unreadable, above 4 the window outgrows any screen.
constexpr float k_least_scale = 1;
constexpr float k_largest_scale = 4;
/// The application name: the window's class and instance name (WM_CLASS).
constexpr const char* k_application_name = "Vantora Agent";

void on_glfw_error(int code, const char* text) {
    log::warn(k_target, "GLFW 오류 {}: {}", code, text ? text : "");
}

void on_imgui_recovery(void*, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log::debug(k_target, "프레임 복구: {}", text);
}

void set_window_icon(GLFWwindow* window) {
    auto icon = ui::decode_rgba(app::embedded_resource("window_icon.png"));
    if (!icon) {
        return;  // the window simply has no icon
    }
    GLFWimage image{icon->width, icon->height, icon->pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
}

/// FNV-1a over raw bytes, continued from `hash`.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ULL;
    }
    return hash;
}

/// Everything that decides the pixels of a frame: vertices, indices, clip rectangles, textures.
std::uint64_t fingerprint(const ImDrawData& data) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        hash = fnv1a(hash, list.VtxBuffer.Data, list.VtxBuffer.size_in_bytes());
        hash = fnv1a(hash, list.IdxBuffer.Data, list.IdxBuffer.size_in_bytes());
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            hash = fnv1a(hash, &cmd.ClipRect, sizeof cmd.ClipRect);
            hash = fnv1a(hash, &cmd.TextureId, sizeof cmd.TextureId);
            hash = fnv1a(hash, &cmd.ElemCount, sizeof cmd.ElemCount);
            hash = fnv1a(hash, &cmd.IdxOffset, sizeof cmd.IdxOffset);
        }
    }
    return hash;
}

float usable_scale(float scale) {
    return std::isfinite(scale) ? std::clamp(scale, k_least_scale, k_largest_scale) : 1.0f;
}

/// The content scale of the desktop before any window exists: the primary monitor's (on X11
/// every monitor reports Xft.dpi's).
float desktop_scale() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor) {
        return 1;
    }
    float x = 1;
    float y = 1;
    glfwGetMonitorContentScale(monitor, &x, &y);
    return usable_scale(x);
}

}  // namespace

Result<std::unique_ptr<NativeWindow>, std::string> NativeWindow::create() {
    std::unique_ptr<NativeWindow> native(new NativeWindow);
    if (auto opened = native->open_surface(); !opened) {
        return opened.error();
    }
    native->m_surface_opened = false;  // the first surface is no news to the loop
    return native;
}

Result<void, std::string> NativeWindow::open_surface() {
    glfwSetErrorCallback(on_glfw_error);
#ifdef GLFW_PLATFORM
    // GLFW 3.4 (Debian 13) may pick Wayland where 3.3 (Debian 12) always used X11, and the status
    // item, the window's raise and the tests speak X11: on a Wayland desktop the window goes
    // through XWayland, as with 3.3.
    glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
#endif
    if (!(m_glfw_up = glfwInit())) {
        return std::string("GLFW 초기화 실패");
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, k_application_name);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, k_application_name);
    // Glfw reads the content scale (Xft.dpi) when it starts: a surface built again after the
    // window was hidden for long picks up a scale changed in the meantime.
    m_scale = desktop_scale();
    m_scale_from_desktop.reset();
    m_window = glfwCreateWindow(app::to_pixels(k_width, m_scale), app::to_pixels(k_height, m_scale),
                                "Vantora Helper", nullptr, nullptr);
    if (!m_window) {
        const char* text = nullptr;
        glfwGetError(&text);
        std::string error = std::string("창을 만들 수 없음: ") + (text ? text : "");
        release_surface();
        return error;
    }
    const int width = app::to_pixels(k_width, m_scale);
    const int height = app::to_pixels(k_height, m_scale);
    glfwSetWindowSizeLimits(m_window, width, height, width, height);
    set_window_icon(m_window);
    glfwMakeContextCurrent(m_window);
    glfwSwapInterval(1);
    ImGui_ImplGlfw_InitForOpenGL(m_window, true);
    // In front of the back-end's key callback (which it then calls), see HeldKey.
    glfwSetWindowUserPointer(m_window, this);
    glfwSetKeyCallback(m_window, on_key);
    glfwSetWindowContentScaleCallback(m_window, on_content_scale);
#if IMGUI_VERSION_NUM >= 18700
    // The back-end passes the cursor on in pixels; the layout is in points.
    glfwSetCursorPosCallback(m_window, on_cursor_position);
#endif
    ImGui_ImplOpenGL3_Init("#version 130");
    m_backends_up = true;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    m_surface_opened = true;
    return {};
}

void NativeWindow::release_surface() {
    if (m_backends_up) {
        release_font_texture();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        m_backends_up = false;
    }
    if (m_window) {
        if (glfwWindowShouldClose(m_window)) {
            m_close_requested = true;
        }
        glfwDestroyWindow(m_window);
        m_window = nullptr;
    }
    if (m_glfw_up) {
        glfwTerminate();
        m_glfw_up = false;
    }
    m_pressed_this_poll.clear();
    m_deferred_releases.clear();
    m_surface_opened = false;
}

NativeWindow::~NativeWindow() {
    release_surface();
}

Display* NativeWindow::display() const {
    return m_glfw_up ? glfwGetX11Display() : nullptr;
}

void NativeWindow::poll_events() {
    if (!m_window) {
        return;
    }
    // The previous poll's frames have seen these keys down by now.
    for (const auto& release : std::exchange(m_deferred_releases, {})) {
        ImGui_ImplGlfw_KeyCallback(m_window, release.key, release.scancode, GLFW_RELEASE,
                                   release.mods);
    }
    m_pressed_this_poll.clear();
    glfwPollEvents();
    if (auto scale = std::exchange(m_scale_from_desktop, std::nullopt)) {
        set_scale(*scale);
    }
}

void NativeWindow::set_scale(float scale) {
    scale = usable_scale(scale);
    if (scale == m_scale) {
        return;
    }
    m_scale = scale;
    if (!m_window) {
        return;
    }
    const int width = app::to_pixels(k_width, m_scale);
    const int height = app::to_pixels(k_height, m_scale);
    // Limits first: the window is fixed-size, so the old limits would refuse the new size.
    glfwSetWindowSizeLimits(m_window, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwSetWindowSize(m_window, width, height);
    glfwSetWindowSizeLimits(m_window, width, height, width, height);
    log::info(k_target, "화면 배율 {:.2f}: 창 {}x{} 픽셀", m_scale, width, height);
}

void NativeWindow::on_content_scale(GLFWwindow* window, float x_scale, float) {
    // Inside glfwPollEvents: applied once the poll is over.
    auto* self = static_cast<NativeWindow*>(glfwGetWindowUserPointer(window));
    self->m_scale_from_desktop = x_scale;
}

#if IMGUI_VERSION_NUM >= 18700
void NativeWindow::on_cursor_position(GLFWwindow* window, double x, double y) {
    auto* self = static_cast<NativeWindow*>(glfwGetWindowUserPointer(window));
    ImGui_ImplGlfw_CursorPosCallback(window, x / self->m_scale, y / self->m_scale);
}
#endif

void NativeWindow::on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    auto* self = static_cast<NativeWindow*>(glfwGetWindowUserPointer(window));
    if (action == GLFW_PRESS) {
        self->m_pressed_this_poll.push_back(key);
    } else if (action == GLFW_RELEASE && !self->m_pressed_this_poll.empty()) {
        // After a press in this poll every release waits, a modifier's too: a Ctrl held since
        // the last poll and let go just after the A would otherwise be up in the frame that
        // sees the A go down.
        self->m_deferred_releases.push_back({key, scancode, mods});
        return;
    }
    ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
}

std::uint64_t NativeWindow::draw_frame(const std::function<void()>& content) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // The back-end measures the window in pixels (on X11 a window's size is its framebuffer's);
    // the frame is laid out in points and rendered at the scale, as on a Retina screen.
    int fb_width = 0;
    int fb_height = 0;
    glfwGetFramebufferSize(m_window, &fb_width, &fb_height);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize =
        ImVec2(static_cast<float>(fb_width) / m_scale, static_cast<float>(fb_height) / m_scale);
    io.DisplayFramebufferScale = ImVec2(m_scale, m_scale);
#if IMGUI_VERSION_NUM < 18700
    // This back-end reads the cursor itself during its frame, in pixels.
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x / m_scale, io.MousePos.y / m_scale);
    }
#endif
    ImGui::NewFrame();
    try {
        content();
    } catch (...) {
        // Close whatever the content left open, so that the next frame starts clean.
        ImGui::ErrorCheckEndFrameRecover(on_imgui_recovery);
        ImGui::EndFrame();
        throw;
    }
    ImGui::Render();
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImDrawData* data = ImGui::GetDrawData();
    ImGui_ImplOpenGL3_RenderDrawData(data);
    glfwSwapBuffers(m_window);
    return fingerprint(*data);
}

bool NativeWindow::input_queued() const {
#if IMGUI_VERSION_NUM >= 18700
    return ImGui::GetCurrentContext() && !ImGui::GetCurrentContext()->InputEventsQueue.empty();
#else
    return false;  // this ImGui reads input once per frame, all of it
#endif
}

void NativeWindow::upload_fonts() {
    // The font atlas as an 8-bit texture whose red channel is read as alpha (white glyphs): a
    // quarter of the memory of the RGBA texture the renderer back-end would make.
    ImGuiIO& io = ImGui::GetIO();
    if (!io.Fonts->TexPixelsAlpha8 && !io.Fonts->TexPixelsRGBA32) {
        // Asking for the pixels now would rebuild the atlas from inputs it no longer has.
        log::error(k_target, "글꼴 아틀라스 픽셀 없음: 글꼴 텍스처를 올리지 않음");
        return;
    }
    // The back-end's own RGBA texture, if it made one, goes first.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    release_font_texture();
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    glGenTextures(1, &m_font_texture);
    glBindTexture(GL_TEXTURE_2D, m_font_texture);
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
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    } else {
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
    log::debug(k_target, "글꼴 텍스처 {}x{}", width, height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(m_font_texture)));
    // The pixels live on in the texture only.
    io.Fonts->ClearTexData();
}

void NativeWindow::release_font_texture() {
    if (m_font_texture) {
        glDeleteTextures(1, &m_font_texture);
        m_font_texture = 0;
    }
}

void NativeWindow::set_visible(bool visible) {
    m_hidden_on_request = !visible;
    if (!visible) {
        if (m_window) {
            glfwHideWindow(m_window);
        }
        return;
    }
    if (!m_window) {
        auto began = Clock::now();
        if (auto opened = open_surface(); !opened) {
            log::error(k_target, "창을 다시 만들 수 없음: {}", opened.error());
            return;
        }
        log::debug(
            k_target, "창 다시 만듦 ({} ms)",
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    }
    glfwShowWindow(m_window);
    if (glfwGetWindowAttrib(m_window, GLFW_ICONIFIED)) {
        glfwRestoreWindow(m_window);
    }
}

bool NativeWindow::visible() const {
    return m_window && glfwGetWindowAttrib(m_window, GLFW_VISIBLE) != 0;
}

void NativeWindow::focus() {
    if (m_window) {
        glfwFocusWindow(m_window);
    }
}

void NativeWindow::iconify() {
    if (m_window) {
        glfwIconifyWindow(m_window);
    }
}

void NativeWindow::close() {
    m_close_requested = true;
}

bool NativeWindow::close_requested() const {
    return m_close_requested || (m_window && glfwWindowShouldClose(m_window) != 0);
}

void NativeWindow::cancel_close() {
    m_close_requested = false;
    if (m_window) {
        glfwSetWindowShouldClose(m_window, GLFW_FALSE);
    }
}

void NativeWindow::request_repaint_after(std::chrono::milliseconds delay) {
    auto at = Clock::now() + delay;
    if (!m_repaint_at || at < *m_repaint_at) {
        m_repaint_at = at;
    }
}

}  // namespace vantora::main
