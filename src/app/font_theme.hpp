#pragma once
// The window's fonts and light look: a Korean system font at every text size the window uses,
// the light colour theme, and the spacing. Main thread only, outside a frame.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace vantora::app {

/// Korean font files, in the order tried: the macOS ones, then the Linux ones.
std::vector<std::filesystem::path> default_font_candidates();

enum class TextStyle { heading, body, button, small };

/// Size in pixels of a text style (heading 18, body 13, button 13, small 11).
float text_size(TextStyle style);

/// Every size a font is baked at. 11 and 13 carry the whole Hangul syllable block because user
/// and server texts (form fields, footer, status line, CloudFTP account) appear at them; the
/// others carry only the characters of the window's own texts.
inline constexpr float k_font_sizes[] = {10, 11, 13, 15, 16, 17, 18};
inline constexpr float k_full_hangul_sizes[] = {11, 13};

/// Text colours the window uses beside the theme's own (RGBA 0-255).
namespace colours {
inline constexpr ImU32 text = IM_COL32(51, 51, 51, 255);
inline constexpr ImU32 warning = IM_COL32(255, 100, 0, 255);
inline constexpr ImU32 error = IM_COL32(255, 0, 0, 255);
inline constexpr ImU32 hyperlink = IM_COL32(0, 155, 255, 255);
inline constexpr ImU32 code_background = IM_COL32(230, 230, 230, 255);
}  // namespace colours

class FontTheme {
  public:
    /// `symbol_font`: a font whose glyphs fill in symbols the Korean font lacks (the role the
    /// toolkit's own fonts play behind it); empty for none.
    explicit FontTheme(std::vector<std::filesystem::path> candidates,
                       std::filesystem::path symbol_font = default_symbol_font());

    static std::filesystem::path default_symbol_font();

    /// The set-up: reads the first readable candidate, bakes the fonts, installs the light
    /// theme; logs which font was used (or that none was found). After it the renderer must
    /// upload the atlas again (`generation()` changes whenever the atlas was rebuilt).
    ///
    /// Baking the whole Hangul block takes about a second, so apply() bakes only the window's
    /// own texts; the loop calls complete() once the first frame is on screen.
    void apply();

    /// Bakes the whole Hangul block at the sizes that need it, if apply() left that pending.
    /// True when the atlas was rebuilt (the renderer must upload it again).
    bool complete();
    bool pending() const { return m_full_pending; }

    /// While the window is hidden: bakes only the window's own texts again (the whole Hangul
    /// block becomes pending for complete()). The small atlas's pixels stay ready for the next
    /// upload.
    void release();

    /// The baked font nearest to `size` pixels (nullptr before the first apply()).
    ImFont* font(float size) const;
    ImFont* font(TextStyle style) const { return font(text_size(style)); }

    /// Path of the Korean font in use; empty when none was found.
    const std::filesystem::path& korean_font() const { return m_korean_path; }
    unsigned generation() const { return m_generation; }

  private:
    enum class Coverage { builtin, ui_texts, full };
    void bake(Coverage coverage);

    std::vector<std::filesystem::path> m_candidates;
    std::filesystem::path m_symbol_path;
    std::filesystem::path m_korean_path;
    // The font files, only while a bake needs them.
    std::vector<std::uint8_t> m_korean_bytes;
    std::vector<std::uint8_t> m_symbol_bytes;
    ImVector<ImWchar> m_full_ranges;
    ImVector<ImWchar> m_ui_ranges;
    ImVector<ImWchar> m_symbol_ranges;
    std::map<int, ImFont*> m_fonts;
    unsigned m_generation = 0;
    bool m_full_pending = false;
};

/// Installs the light theme, the text colour and the spacing on `style` (other values kept).
void apply_light_theme(ImGuiStyle& style);

/// True when `style` looks like a dark theme (dark window fill).
bool is_dark_style(const ImGuiStyle& style);

}  // namespace vantora::app
