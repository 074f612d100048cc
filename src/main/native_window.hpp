#pragma once
// The native side of the window: one GLFW window with its OpenGL context and the Dear ImGui
// platform and renderer back-ends on it. The rest of the window entry sees it as the update's
// Viewport plus a few calls for the loop (events, a frame, the font texture).
//
// While the window is hidden all of that can be given up (release_surface): the GL driver, its
// shader compiler and the X connection are most of the agent's memory, and a hidden window has
// no use for them. Showing it again builds them anew.
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/viewport.hpp"
#include "runtime/result.hpp"

struct GLFWwindow;
typedef struct _XDisplay Display;

namespace vantora::main {

class NativeWindow final : public app::Viewport {
  public:
    using Clock = std::chrono::steady_clock;

    /// Initialises GLFW, creates the fixed-size window (class and name "Vantora Agent", title
    /// "Vantora Helper", built-in icon) with a current OpenGL 3 context and vertical sync, and
    /// sets up the ImGui back-ends in the current ImGui context. The failure side is the
    /// toolkit's error text.
    static Result<std::unique_ptr<NativeWindow>, std::string> create();
    ~NativeWindow() override;

    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    /// The X connection, to wait on its descriptor and to see queued input; null while the
    /// surface is released.
    Display* display() const;
    /// Whether the GLFW window, its GL context and the back-ends exist.
    bool has_surface() const { return m_window != nullptr; }
    /// Ends the back-ends, the window and GLFW itself (which closes its X connection and lets the
    /// GL driver go). GL objects must be freed before. The window then counts as hidden.
    void release_surface();
    /// True once after set_visible(true) built the surface anew: the font atlas and the
    /// pictures have to be uploaded again and the X connection is a new one.
    bool take_surface_opened() { return std::exchange(m_surface_opened, false); }
    /// True after set_visible(false) until set_visible(true): hidden on purpose, unlike a
    /// minimised window or one the window manager has not mapped yet.
    bool hidden_on_request() const { return m_hidden_on_request; }
    /// Hands queued window-system events to GLFW and the ImGui back-end.
    void poll_events();
    /// One frame on screen: starts the ImGui frame, runs `content`, renders and swaps. An
    /// exception from `content` ends the ImGui frame cleanly and is passed on (nothing is shown).
    /// Returns a fingerprint of what was drawn: equal fingerprints mean an unchanged picture.
    std::uint64_t draw_frame(const std::function<void()>& content);
    /// Uploads the font atlas (after it was built or rebuilt) as the font texture.
    void upload_fonts();

    /// Input events ImGui has queued but not yet taken: ImGui 1.87 and later spread events that
    /// arrive together (a key's press and its character, a fast typist's keys) over several
    /// frames, so the frames must go on until the queue is empty.
    bool input_queued() const;

    /// Pixels per point: the desktop's content scale (from Xft.dpi on X11, from the compositor
    /// on Wayland) when the surface was built or last changed, 1 to 4. The window is 398 by 485
    /// points, and the layout, the mouse and the draw lists are in points; the framebuffer is
    /// that times the scale.
    float scale() const { return m_scale; }
    /// Takes `scale` as the content scale (what GLFW's content-scale callback does; tests feed
    /// one through it): the window is resized to match, fixed at that size.
    void set_scale(float scale);

    // app::Viewport
    void set_visible(bool visible) override;
    bool visible() const override;
    void focus() override;
    void iconify() override;
    void close() override;
    bool close_requested() const override;
    void cancel_close() override;
    void request_repaint_after(std::chrono::milliseconds delay) override;

    /// Takes the pending repaint deadline (the loop arms its timer with it).
    std::optional<Clock::time_point> take_repaint_deadline() {
        return std::exchange(m_repaint_at, {});
    }

  private:
    NativeWindow() = default;
    Result<void, std::string> open_surface();
    void release_font_texture();
    static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void on_content_scale(GLFWwindow* window, float x_scale, float y_scale);
#if IMGUI_VERSION_NUM >= 18700
    static void on_cursor_position(GLFWwindow* window, double x, double y);
#endif

    /// A key pressed and released within one poll would never be seen down by the toolkit
    /// (a shortcut such as Ctrl+A typed quickly): once a key was pressed in a poll, every later
    /// release of that poll waits for the next one.
    struct HeldKey {
        int key;
        int scancode;
        int mods;
    };
    std::vector<int> m_pressed_this_poll;
    std::vector<HeldKey> m_deferred_releases;

    GLFWwindow* m_window = nullptr;
    bool m_glfw_up = false;
    bool m_backends_up = false;
    unsigned m_font_texture = 0;
    float m_scale = 1;
    /// A content scale from GLFW's callback, applied after the poll that delivered it.
    std::optional<float> m_scale_from_desktop;
    std::optional<Clock::time_point> m_repaint_at;
    bool m_surface_opened = false;
    bool m_hidden_on_request = false;
    // Kept here rather than in GLFW's window flag: a quit may come while there is no window.
    bool m_close_requested = false;
};

}  // namespace vantora::main
