/*
 * Scales a picture by the tighter of the two window ratios and splits the leftover space evenly.
 */
#include "ui/geometry.hpp"

#include <algorithm>

namespace vantora::ui {

Rect fit_centred(Rect window, int picture_width, int picture_height) {
    if (picture_width <= 0 || picture_height <= 0) {
        return {window.x + window.width / 2, window.y + window.height / 2, 0, 0};
    }
    const float scale = std::min(window.width / static_cast<float>(picture_width),
                                 window.height / static_cast<float>(picture_height));
    const float width = static_cast<float>(picture_width) * scale;
    const float height = static_cast<float>(picture_height) * scale;
    // A 100x50 picture in a 200x200 window gets scale 2, so 200x100, placed 50 below the top.
    return {window.x + (window.width - width) / 2, window.y + (window.height - height) / 2, width,
            height};
}

}  // namespace vantora::ui
