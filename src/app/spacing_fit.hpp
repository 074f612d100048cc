#pragma once
// How much of its vertical spacing a page keeps so that everything fits above the footer, learnt
// from the frames drawn: each frame is drawn at `scale()` and reports what it measured.
#include <optional>

namespace vantora::app {

class SpacingFit {
  public:
    /// The share of the spacing to draw the next frame with (1 = all of it).
    float scale() const { return m_scale; }

    /// A frame drawn at `scale()` needed `height` for its content and had `available`.
    ///
    /// All of the spacing is tried first, then none; between the largest scale seen to fit and
    /// the smallest seen not to, the content's height is taken as growing linearly with the
    /// scale, and the next frame aims just below where it meets the room: a page settles within
    /// a few frames on (nearly) the largest scale that fits. A settled frame that measures
    /// differently (the page grew a block, the footer a line, or either shrank) starts the
    /// learning again.
    void learn(float height, float available);

  private:
    struct Sample {
        float scale;
        float height;
    };
    float next(float available) const;

    float m_scale = 1;
    /// The largest scale seen to fit and the smallest seen not to, with their heights.
    std::optional<Sample> m_fit;
    std::optional<Sample> m_overflow;
    /// The previous frame: its scale and what it measured.
    float m_last_scale = -1;
    float m_last_height = 0;
    float m_last_available = 0;
};

}  // namespace vantora::app
