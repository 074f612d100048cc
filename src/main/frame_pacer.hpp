#pragma once
// When the window draws: only while something may still change on screen (input, a state change,
// a picture that has not settled) or when the repaint timer rings; otherwise the loop sleeps.
#include <cstdint>
#include <optional>

namespace vantora::main {

class FramePacer {
  public:
    /// Frames drawn in a row while each one still differs from the one before; beyond this the
    /// content is taken as animated and waits for the next repaint tick or input.
    static constexpr int k_max_settling_frames = 8;
    /// Frames drawn after input whatever they show: a press and its release that arrive together
    /// reach the toolkit one frame apart, and the release must be seen where the press was.
    static constexpr int k_frames_after_input = 2;

    /// Window-system input arrived.
    void input() {
        m_input_frames = k_frames_after_input;
        m_settling = 0;
    }

    /// The window's visibility in this pass: shown again, it owes a frame at once (not at the
    /// next repaint tick); hidden, nothing is owed.
    void visibility(bool visible) {
        if (visible && !m_visible) {
            m_owed = true;
            m_settling = 0;
        } else if (!visible) {
            m_owed = false;
            m_input_frames = 0;
            m_settling = 0;
            m_last.reset();
        }
        m_visible = visible;
    }

    /// Something outside the frames changed what they show (a new font atlas).
    void owe_frame() { m_owed = true; }

    /// True while frames are owed: the loop must not sleep.
    bool busy() const { return m_owed || m_input_frames > 0; }

    /// Whether this pass draws; `repaint_due`: the repaint timer rang.
    bool should_draw(bool repaint_due) const { return m_visible && (repaint_due || busy()); }

    /// A frame was drawn: `picture` identifies what it showed, nullopt when it failed. Input or a
    /// state change shows only in the frame after the one that saw it (a click switches the page
    /// half-way through the frame): frames are owed until two in a row are the same picture.
    void drawn(std::optional<std::uint64_t> picture) {
        m_input_frames = m_input_frames > 0 ? m_input_frames - 1 : 0;
        const bool changed = !picture || picture != m_last;
        m_last = picture;
        m_owed = changed && ++m_settling < k_max_settling_frames;
        if (!m_owed) {
            m_settling = 0;
        }
    }

  private:
    bool m_visible = true;
    bool m_owed = true;  // the first frame
    int m_input_frames = 0;
    int m_settling = 0;
    std::optional<std::uint64_t> m_last;
};

}  // namespace vantora::main
