#include "app/spacing_fit.hpp"

#include <cmath>

namespace vantora::app {
namespace {

/// How close to the largest scale that fits the learning ends.
constexpr float k_precision = 0.02f;
/// Layout positions are sums of whole and scaled pixels: half a pixel apart is another page.
constexpr float k_same_height = 0.5f;

}  // namespace

void SpacingFit::learn(float height, float available) {
    const bool changed = std::abs(height - m_last_height) > k_same_height ||
                         std::abs(available - m_last_available) > k_same_height;
    if (m_scale == m_last_scale && changed) {
        m_fit.reset();
        m_overflow.reset();
    }
    m_last_scale = m_scale;
    m_last_height = height;
    m_last_available = available;

    if (height <= available) {
        if (!m_fit || m_scale > m_fit->scale) {
            m_fit = Sample{m_scale, height};
        }
    } else if (!m_overflow || m_scale < m_overflow->scale) {
        m_overflow = Sample{m_scale, height};
    }
    m_scale = next(available);
}

float SpacingFit::next(float available) const {
    if (!m_overflow) {
        return 1;  // all of the spacing fits, or is tried first
    }
    if (!m_fit) {
        return 0;  // none is tried next; if even that overflows, the page keeps none
    }
    const Sample low = *m_fit;
    const Sample high = *m_overflow;
    if (high.scale - low.scale < k_precision) {
        return low.scale;
    }
    float aim = (low.scale + high.scale) / 2;  // content that does not grow with the spacing
    if (high.height > low.height) {
        const float share = (available - low.height) / (high.height - low.height);
        aim = low.scale + (high.scale - low.scale) * share - k_precision / 2;
    }
    return aim < low.scale + k_precision / 2 ? low.scale : aim;
}

}  // namespace vantora::app
