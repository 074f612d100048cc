#pragma once
// Where a picture goes inside the window.

namespace vantora::ui {

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// Where a picture of `picture_width` x `picture_height` pixels goes inside `window`: scaled by
/// s = min(W / w, H / h) and centred. An empty picture gets an empty rectangle at the centre.
Rect fit_centred(Rect window, int picture_width, int picture_height);

}  // namespace vantora::ui
