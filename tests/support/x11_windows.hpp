#pragma once
// Looking at and poking the windows of a process under the tests' own Xvfb (no window manager
// runs there, so top-level windows are children of the root window).
#include <X11/Xlib.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vantora::test {

class X11Windows {
  public:
    /// Opens $DISPLAY; X errors about windows that vanished meanwhile are ignored.
    X11Windows();
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    Display* display() const { return m_display; }

    /// Mapped top-level windows of `pid` whose UTF-8 title is `title`. For the agent's own title
    /// only the main window counts (the tray's fallback icon window carries the same title).
    std::vector<Window> shown(int pid, const std::string& title);
    /// The agent's main window of `pid`, mapped or not.
    std::optional<Window> main_window(int pid);

    bool viewable(Window w);
    XWindowAttributes attributes(Window w);
    /// Position on the screen and size: x, y, width, height.
    std::optional<std::array<int, 4>> geometry(Window w);
    /// What a window manager sends when the user clicks the title bar's close button.
    void request_close(Window w);
    /// Starts collecting what clients send to the root window (see iconify_requested).
    void watch_root();
    /// Whether, since watch_root() or the last call, a client asked the (absent) window
    /// manager to minimise `w`.
    bool iconify_requested(Window w);
    /// Unmaps `w` as its owner hiding it would.
    void unmap(Window w);

  private:
    std::vector<Window> top_levels();
    bool main_class(Window w);
    std::string text_property(Window w, const char* name, Atom type);
    long window_pid(Window w);

    Display* m_display;
};

/// Standard output of a shell command.
std::string run_capture(const std::string& command);

/// How often `needle` occurs in `text` (overlaps included).
std::size_t count_of(const std::string& text, const std::string& needle);

}  // namespace vantora::test
