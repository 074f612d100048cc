#pragma once
// The window's fonts: a Korean system font baked at every text size the window uses. Main thread
// only, outside a frame.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace vantora::app {

/// Korean font files, in the order tried: the macOS ones, then the Linux ones.
std::vector<std::filesystem::path> default_font_candidates();

enum class TextStyle { heading, body, button, small };

/// Size in points of a text style (heading 18, body 13, button 13, small 11).
float text_size(TextStyle style);

/// The size in points a baked font is drawn at (its pixel size times the font's scale).
inline float point_size(const ImFont* font) {
    return font->FontSize * font->Scale;
}

/// Every size a font is baked at. 11 and 13 carry the whole Hangul syllable block because user
/// and server texts (form fields, footer, status line, CloudFTP account) appear at them; the
/// others carry only the characters of the window's own texts.
inline constexpr float k_font_sizes[] = {10, 11, 13, 15, 16, 17, 18};
inline constexpr float k_full_hangul_sizes[] = {11, 13};

class FontAtlas {
  public:
    /// `symbol_font`: a font whose glyphs fill in symbols the Korean font lacks (the role the
    /// toolkit's own fonts play behind it); empty for none.
    explicit FontAtlas(std::vector<std::filesystem::path> candidates,
                       std::filesystem::path symbol_font = default_symbol_font());

    static std::filesystem::path default_symbol_font();

    /// The set-up: reads the first readable candidate and bakes the fonts; logs which font was
    /// used (or that none was found). After it the renderer must upload the atlas again
    /// (`generation()` changes whenever the atlas was rebuilt).
    ///
    /// Baking the whole Hangul block takes about a second, so load() bakes only the window's
    /// own texts; the loop calls complete() once the first frame is on screen.
    void load();

    /// Bakes the whole Hangul block at the sizes that need it, if load() left that pending.
    /// True when the atlas was rebuilt (the renderer must upload it again).
    bool complete();
    bool pending() const { return m_full_pending; }

    /// While the window is hidden: bakes only the window's own texts again (the whole Hangul
    /// block becomes pending for complete()). The small atlas's pixels stay ready for the next
    /// upload.
    void release();

    /// Pixels per point the fonts are baked for: each size is rasterised at size × density
    /// pixels (rounded to whole pixels) and drawn at its size in points (`point_size`), so that
    /// text on a scaled screen is as sharp as at 100 %. A change bakes the window's own texts again
    /// at once; the whole Hangul block becomes pending for complete(). True when the atlas was
    /// rebuilt.
    bool set_density(float density);
    float density() const { return m_density; }

    /// The baked font nearest to `size` points (nullptr before the first load()).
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
    float m_density = 1;
};

}  // namespace vantora::app
