/*
 * Draws the window's widgets in ImGui's immediate mode: a call submits an item at the cursor,
 * paints it, reports its rectangle to the tracer and returns whether the user acted on it in this
 * frame. The buttons take their input from an invisible ImGui item and paint their looks through
 * the draw list, while the check box and the text field restyle ImGui's own. Row places items by
 * moving the cursor just before they are submitted. The tracer and the spacing scale are shared
 * state that lasts from frame to frame until set again.
 */
#include "app/widgets.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/font_atlas.hpp"

namespace vantora::app::widgets {
namespace {

// Shared by check_box_size and check_box, so that the size computed in advance matches the box
// drawn.
const ImVec2 k_check_box_padding(3, 3);

ItemTracer& tracer() {
    static ItemTracer instance;
    return instance;
}

// The "##" in the prefixes keeps ImGui from showing the id as a label. The name is what tells
// items apart, so two widgets of one kind with the same name in one id scope would clash.
std::string id_of(std::string_view prefix, std::string_view name) {
    std::string id(prefix);
    id += name;
    return id;
}

/// A heavier stroke for "strong" text: the glyphs once more, one pixel to the right.
void thicken(ImFont* font, ImU32 colour, ImVec2 at, std::string_view text) {
    // The extra pixel is not counted by text_size or in the traced rectangle.
    ImGui::GetWindowDrawList()->AddText(font, point_size(font), ImVec2(at.x + 1, at.y), colour,
                                        text.data(), text.data() + text.size());
}

}  // namespace

void set_item_tracer(ItemTracer t) {
    tracer() = std::move(t);
}

void trace(std::string_view kind, std::string_view label, ImVec2 min, ImVec2 max, bool enabled,
           bool checked, std::string_view value) {
    // The item only views the caller's strings, some of them locals, so a tracer that keeps items
    // must copy their texts.
    if (auto& t = tracer()) {
        t(TracedItem{.kind = kind,
                     .label = label,
                     .value = value,
                     .min = min,
                     .max = max,
                     .enabled = enabled,
                     .checked = checked});
    }
}

namespace {
// Outlives the frame; draw_page_content sets it back to 1 after the page, or the next frame's
// header strip would shrink too.
float g_spacing_scale = 1;
}  // namespace

void set_spacing_scale(float scale) {
    g_spacing_scale = scale;
}

// At a scale of 0.5, space(20) moves the cursor by 10 points.
void space(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points * g_spacing_scale);
}

// With no width limit and no wrapping, only line breaks in the text start a new line.
ImVec2 text_size(ImFont* font, std::string_view text) {
    return font->CalcTextSizeA(point_size(font), FLT_MAX, 0.0f, text.data(),
                               text.data() + text.size());
}

// The row's edges are taken from the cursor and the free width at construction, so the cursor must
// already stand at the row's top left. The bottom starts at the top and only grows as items are
// placed.
Row::Row(float centre) {
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    m_left = cursor.x;
    m_top = cursor.y;
    m_centre = centre;
    m_x = m_left;
    m_right = m_left + ImGui::GetContentRegionAvail().x;
    m_bottom = m_top;
}

ImVec2 Row::next(ImVec2 size) {
    // On a whole pixel row: a 1-pixel outline on a half-pixel edge would smear over two rows.
    ImVec2 at(m_x, std::floor(m_top + m_centre - size.y / 2));
    ImGui::SetCursorScreenPos(at);
    // The gap follows the item at once, so remaining() already leaves it out.
    m_x += size.x + ImGui::GetStyle().ItemSpacing.x;
    m_bottom = std::max(m_bottom, at.y + size.y);
    return at;
}

// The first call gets the outermost place and later ones go further left, so callers list these
// items from right to left.
ImVec2 Row::next_from_right(ImVec2 size) {
    ImVec2 at(m_right - size.x, std::floor(m_top + m_centre - size.y / 2));
    ImGui::SetCursorScreenPos(at);
    m_right = at.x - ImGui::GetStyle().ItemSpacing.x;
    m_bottom = std::max(m_bottom, at.y + size.y);
    return at;
}

void Row::end() {
    ImGui::SetCursorScreenPos(ImVec2(m_left, m_bottom));
    // The empty item makes ImGui add its item spacing below the row; draw_page_content subtracts
    // that spacing again to find where the content ends.
    ImGui::Dummy(ImVec2(0, 0));
}

// Must be called right after the item is submitted, because the hover test refers to the last
// item. The flag lets a release over this item count even while another item holds the mouse.
bool acted(bool toolkit_clicked) {
    return toolkit_clicked ||
           (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseReleased(ImGuiMouseButton_Left));
}

void text(ImFont* font, ImU32 colour, std::string_view content, bool strong) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Taken before the text is submitted, since that moves the cursor and the heavier stroke needs
    // the same start.
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(content.data(), content.data() + content.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (strong) {
        thicken(font, colour, at, content);
    }
    trace("text", content, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

bool big_button(std::string_view caption, float height, ImFont* caption_font, bool enabled) {
    ImVec2 size(ImGui::GetContentRegionAvail().x, height);
    // The item is submitted even when disabled, so the layout stays the same and only the result
    // is suppressed.
    bool clicked = acted(ImGui::InvisibleButton(id_of("##big_", caption).c_str(), size)) && enabled;
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    auto* draw = ImGui::GetWindowDrawList();
    // Draw list calls submit no items, so the hover test still refers to the invisible button.
    const ImU32 fill = !enabled                 ? colour::grey
                       : ImGui::IsItemHovered() ? colour::teal_hovered
                                                : colour::teal;
    draw->AddRectFilled(min, max, fill, 6);
    ImVec2 caption_size = text_size(caption_font, caption);
    ImVec2 at(min.x + (size.x - caption_size.x) / 2, min.y + (size.y - caption_size.y) / 2);
    draw->AddText(caption_font, point_size(caption_font), at, colour::white, caption.data(),
                  caption.data() + caption.size());
    thicken(caption_font, colour::white, at, caption);
    trace("button", caption, min, max, enabled);
    return clicked;
}

bool picture_button(std::string_view id, ImTextureID texture) {
    bool clicked =
        acted(ImGui::InvisibleButton(id_of("##picture_", id).c_str(), k_picture_button_size));
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    auto* draw = ImGui::GetWindowDrawList();
    // Painted before the picture, so the shade shows only where the picture is transparent or
    // absent.
    if (ImGui::IsItemHovered()) {
        draw->AddRectFilled(min, max, colour::hover_shade, 6);
    }
    if (texture) {
        draw->AddImage(texture, min, max);
    }
    trace("picture", id, min, max);
    return clicked;
}

// The clickable area is exactly the caption's size, which lets a Row reserve it with text_size.
// The caption must not be empty, as ImGui asserts on an invisible button of zero width.
bool frameless_button(std::string_view caption, ImFont* font, ImU32 colour) {
    ImVec2 size = text_size(font, caption);
    bool clicked = acted(ImGui::InvisibleButton(id_of("##frameless_", caption).c_str(), size));
    ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(font, point_size(font), min, colour, caption.data(),
                                        caption.data() + caption.size());
    trace("button", caption, min, ImGui::GetItemRectMax());
    return clicked;
}

ImVec2 check_box_size(std::string_view caption, ImFont* font) {
    // Follows ImGui's frame height, font size plus padding above and below: a 14-point font gives
    // a square of 20.
    float square = point_size(font) + 2 * k_check_box_padding.y;
    ImVec2 caption_size = text_size(font, caption);
    return ImVec2(square + ImGui::GetStyle().ItemInnerSpacing.x + caption_size.x,
                  std::max(square, caption_size.y));
}

bool check_box(std::string_view caption, bool& value, ImFont* font) {
    ImGui::PushFont(font);
    // The box gets an outline: its light fill alone hardly shows on the white window.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, k_check_box_padding);
    ImGui::PushStyleColor(ImGuiCol_Border, colour::field_border);
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(246, 246, 248, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(238, 238, 242, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(220, 220, 220, 255));
    // ImGui needs a terminated string, hence the copy. It flips the value in place, so the trace
    // below reports the new state.
    bool changed = ImGui::Checkbox(std::string(caption).c_str(), &value);
    // The counts must match the pushes above, or the styles leak into later widgets.
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    trace("check", caption, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true, value);
    return changed;
}

bool form_row(std::string_view label, std::string& buffer, bool editable, bool password,
              ImFont* label_font, ImFont* field_font) {
    const ImVec2 k_label_cell(60, 26);
    const ImVec2 k_text_margin(8, 6);
    Row row(k_label_cell.y / 2);
    // The label sits at the cell's left edge; the cell keeps its full width.
    ImVec2 label_size = text_size(label_font, label);
    row.next(ImVec2(k_label_cell.x, label_size.y));
    text(label_font, colour::dark, label, true);

    // A 14-point field font gives 14 + 2 × 6 = 26 points, the height of the label cell.
    ImVec2 field_size(row.remaining(), point_size(field_font) + 2 * k_text_margin.y);
    // The row keeps its own position, so where text() left the cursor does not matter.
    row.next(field_size);
    ImGui::PushFont(field_font);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, k_text_margin);
    // One fill serves the normal, hovered and active states, so the field does not change colour
    // under the pointer.
    ImU32 fill = editable ? colour::white : colour::read_only_fill;
    ImGui::PushStyleColor(ImGuiCol_Border, colour::field_border);
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, fill);
    // Shown disabled, but in the read-only colours as they are: without the toolkit's fade.
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    ImGui::PushStyleColor(
        ImGuiCol_Text, ImGui::GetStyleColorVec4(editable ? ImGuiCol_Text : ImGuiCol_TextDisabled));
    // The disabled alpha is applied here, so it has to be pushed before this call.
    ImGui::BeginDisabled(!editable);
    ImGui::SetNextItemWidth(field_size.x);
    ImGuiInputTextFlags flags = editable ? 0 : ImGuiInputTextFlags_ReadOnly;
    if (password) {
        flags |= ImGuiInputTextFlags_Password;
    }
    // The std::string overload resizes the buffer as the user types, so no fixed length applies.
    bool changed = ImGui::InputText(id_of("##field_", label).c_str(), &buffer, flags);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(4);
    ImGui::PopFont();
    std::string shown = buffer;
    if (password) {
        // One mark per character, as the field shows it.
        auto characters = std::count_if(buffer.begin(), buffer.end(), [](char c) {
            // UTF-8 continuation bytes have the top bits 10 and are skipped: "é" is C3 A9, of
            // which only C3 counts, giving one mark.
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        shown.assign(static_cast<std::size_t>(characters), '*');
    }
    // Comes before the row ends, because the empty item submitted there would replace the field as
    // the last item.
    trace("field", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), editable, false, shown);
    row.end();
    return changed;
}

}  // namespace vantora::app::widgets
