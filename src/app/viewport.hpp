#pragma once
// What the per-frame update may ask of the window it runs in. The window entry implements it
// over the real native window; tests can implement it over a fake.
#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantora::app {

/// The window's size in points: the layout's units. A screen at 200 % shows it with twice as
/// many pixels each way.
inline constexpr int k_window_width = 398;
inline constexpr int k_window_height = 485;

/// A length in points as whole pixels at `scale` pixels per point (at least 1).
inline int to_pixels(float points, float scale) {
    return std::max(1, static_cast<int>(std::lround(points * scale)));
}

class Viewport {
  public:
    virtual ~Viewport() = default;
    virtual void set_visible(bool visible) = 0;
    virtual bool visible() const = 0;
    virtual void focus() = 0;
    /// Minimises the window (it stays reachable from the desktop's task list).
    virtual void iconify() = 0;
    /// Asks the window to close; the loop ends after this pass unless the close is cancelled.
    virtual void close() = 0;
    /// True when a close was asked for (by the system or by close()) and not cancelled.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    /// Another pass of the update within `delay`, even without input.
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
};

}  // namespace vantora::app
