#pragma once
// The window's own widgets and layout helpers on top of Dear ImGui: texts at a size and colour,
// the big button, the picture button, the form row, the frameless button, and rows whose items
// are centred on one line. Main thread only, inside a frame.
#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>

namespace vantora::app::widgets {

namespace colour {
inline constexpr ImU32 green = IM_COL32(46, 159, 79, 255);
inline constexpr ImU32 red = IM_COL32(224, 59, 59, 255);
inline constexpr ImU32 orange = IM_COL32(224, 142, 0, 255);
inline constexpr ImU32 blue = IM_COL32(46, 110, 199, 255);
inline constexpr ImU32 grey = IM_COL32(136, 136, 136, 255);
inline constexpr ImU32 dark = IM_COL32(51, 51, 51, 255);
inline constexpr ImU32 white = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 teal = IM_COL32(22, 160, 133, 255);
inline constexpr ImU32 teal_hovered = IM_COL32(18, 142, 118, 255);
inline constexpr ImU32 field_border = IM_COL32(204, 204, 210, 255);
inline constexpr ImU32 read_only_fill = IM_COL32(242, 242, 245, 255);
/// The footer's fill is white at 235 in premultiplied form, which with premultiplied blending
/// gives 255 + 0.08 × below, i.e. pure white over anything. ImGui blends straight alpha
/// (src × a + dst × (1 − a)), where the same result needs alpha 255: a straight 235 would let
/// 8 % of what lies below show through.
inline constexpr ImU32 footer_fill = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 hover_shade = IM_COL32(0, 0, 0, 12);
}  // namespace colour

// ---- Observation (tests) ----

/// One drawn item as tests see it: its kind ("text", "button", "picture", "check", "field"),
/// its caption or label, where it is on the screen and its state.
struct TracedItem {
    std::string_view kind;
    std::string_view label;
    /// Field content as shown (masked for a password field).
    std::string_view value;
    ImVec2 min;
    ImVec2 max;
    bool enabled = true;
    bool checked = false;
};
using ItemTracer = std::function<void(const TracedItem&)>;

/// Every widget below reports itself to `tracer` while one is set (empty: none). Main thread.
void set_item_tracer(ItemTracer tracer);

// ---- Layout ----

/// Moves the cursor down by `points` times the spacing scale (no item spacing of its own).
void space(float points);

/// The share of every space() that is kept (1 = all): pages that would not fit the window give
/// up spacing, never sizes or texts.
void set_spacing_scale(float scale);

/// Size of `text` in `font` (several lines when it holds line breaks).
ImVec2 text_size(ImFont* font, std::string_view text);

/// Items left to right (and a right-to-left part from the row's right edge), each centred
/// vertically on one line `centre` points below the row's top. The layout continues below the
/// lowest item placed, plus the item spacing.
class Row {
  public:
    explicit Row(float centre);
    /// Moves the cursor to where an item of `size` goes next on the left and reserves it.
    ImVec2 next(ImVec2 size);
    /// The same from the right edge inwards.
    ImVec2 next_from_right(ImVec2 size);
    void gap(float points) { m_x += points; }
    void gap_from_right(float points) { m_right -= points; }
    float top() const { return m_top; }
    float centre_y() const { return m_top + m_centre; }
    /// Width left between the two parts.
    float remaining() const { return m_right - m_x; }
    /// Ends the row; the cursor goes below its lowest item.
    void end();

  private:
    float m_left;
    float m_top;
    float m_centre;
    float m_x;
    float m_right;
    float m_bottom;
};

// ---- Widgets ----

/// A control counts as clicked when the toolkit reports a click, or when the pointer is over
/// it and the primary button was released in this frame.
bool acted(bool toolkit_clicked);

/// `text` at the cursor in `font` and `colour`; "strong" text is drawn with a heavier stroke.
void text(ImFont* font, ImU32 colour, std::string_view text, bool strong = false);

/// A full-width teal button of `height` with a white caption at 15 points; a disabled one is
/// grey and never counts as clicked.
bool big_button(std::string_view caption, float height, ImFont* caption_font, bool enabled = true);

/// A 105 by 72 button showing `texture` stretched over it (nothing when it is null), shaded
/// while the pointer is over it.
inline const ImVec2 k_picture_button_size{105, 72};
bool picture_button(std::string_view id, ImTextureID texture);

/// Caption only: no fill or outline in any state.
bool frameless_button(std::string_view caption, ImFont* font, ImU32 colour);

/// Size of a check box with its caption.
ImVec2 check_box_size(std::string_view caption, ImFont* font);

/// A check box with its caption in `font`; true when the user changed `value`.
bool check_box(std::string_view caption, bool& value, ImFont* font);

/// A label cell of 60 by 26 points, then a single-line text field over the rest of the row.
/// Read-only fields are shown disabled. True when the user changed the buffer.
bool form_row(std::string_view label, std::string& buffer, bool editable, bool password,
              ImFont* label_font, ImFont* field_font);

/// Reports a drawn item to the tracer (for items drawn without the helpers above).
void trace(std::string_view kind, std::string_view label, ImVec2 min, ImVec2 max,
           bool enabled = true, bool checked = false, std::string_view value = {});

}  // namespace vantora::app::widgets
