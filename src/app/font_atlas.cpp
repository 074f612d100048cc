#include "app/font_atlas.hpp"

#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/ui_texts.hpp"
#include "files/file.hpp"
#include "log/log.hpp"

namespace vantora::app {
namespace {

constexpr const char* k_target = "VantoraHelper::app";

/// The whole file, or nullopt when it is missing, empty, not a regular file or too large.
std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
    // A Nanum font is under 5 MB, a CJK collection (Noto Sans CJK, Apple SD Gothic Neo) some
    // tens of megabytes; anything far beyond is not a font, and is not held in memory.
    constexpr std::size_t k_largest = 128u << 20;
    const auto read = files::read_regular_file(path, k_largest);
    if (!read) {
        if (read.error() != std::errc::no_such_file_or_directory) {
            // A candidate that is no font is passed over, as a missing one is.
            log::debug(k_target, "폰트 파일을 읽지 못함 ({}): {}", read.error().message(),
                       path.string());
        }
        return std::nullopt;
    }
    if (read->empty()) {
        return std::nullopt;  // the rasteriser would read past the end
    }
    return std::vector<std::uint8_t>(read->begin(), read->end());
}

/// A file the rasteriser cannot parse counts as unreadable: baking it would abort the process.
bool parses_as_font(const std::vector<std::uint8_t>& bytes) {
    int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    stbtt_fontinfo info;
    return offset >= 0 && stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

void add_ui_texts(ImFontGlyphRangesBuilder& builder) {
    for (auto text : k_ui_texts) {
        builder.AddText(text.data(), text.data() + text.size());
    }
}

}  // namespace

std::vector<std::filesystem::path> default_font_candidates() {
    return {
        "/System/Library/Fonts/AppleSDGothicNeo.ttc",
        "/System/Library/Fonts/Supplemental/AppleGothic.ttf",
        "/Library/Fonts/AppleGothic.ttf",
        "/Library/Fonts/NanumGothic.ttf",
        "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
    };
}

std::filesystem::path FontAtlas::default_symbol_font() {
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

float text_size(TextStyle style) {
    switch (style) {
        case TextStyle::heading:
            return 18;
        case TextStyle::body:
            return 13;
        case TextStyle::button:
            return 13;
        case TextStyle::small:
            return 11;
    }
    return 13;
}

FontAtlas::FontAtlas(std::vector<std::filesystem::path> candidates,
                     std::filesystem::path symbol_font)
    : m_candidates(std::move(candidates)), m_symbol_path(std::move(symbol_font)) {
    // Sizes with user and server text: Latin, Hangul (syllables and jamo), common punctuation and
    // CJK symbols, plus the window's own symbols.
    ImFontGlyphRangesBuilder full;
    static const ImWchar k_full[] = {
        0x0020, 0x00FF,  // Basic Latin, Latin-1
        0x1100, 0x11FF,  // Hangul Jamo
        0x2000, 0x206F,  // General Punctuation
        0x3000, 0x303F,  // CJK Symbols and Punctuation
        0x3130, 0x318F,  // Hangul Compatibility Jamo
        0xAC00, 0xD7A3,  // Hangul Syllables
        0xFF00, 0xFFEF,  // Half- and full-width forms
        0,
    };
    full.AddRanges(k_full);
    add_ui_texts(full);
    full.BuildRanges(&m_full_ranges);

    ImFontGlyphRangesBuilder ui;
    static const ImWchar k_latin[] = {0x0020, 0x00FF, 0};
    ui.AddRanges(k_latin);
    add_ui_texts(ui);
    ui.BuildRanges(&m_ui_ranges);

    // Symbols only: what the window's texts use beyond Latin-1 and Hangul.
    ImFontGlyphRangesBuilder symbols;
    for (auto text : k_ui_texts) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            unsigned int c = 0;
            int n = ImTextCharFromUtf8(&c, p, end);
            p += n > 0 ? n : 1;
            bool hangul = (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) ||
                          (c >= 0x3130 && c <= 0x318F);
            if (c > 0xFF && !hangul) {
                symbols.AddChar(static_cast<ImWchar>(c));
            }
        }
    }
    symbols.BuildRanges(&m_symbol_ranges);
}

void FontAtlas::load() {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::filesystem::path used;
    for (const auto& candidate : m_candidates) {
        auto read = read_whole(candidate);
        if (read && parses_as_font(*read)) {
            bytes = std::move(read);
            used = candidate;
            break;
        }
    }
    if (bytes) {
        ImGui::GetIO().Fonts->Clear();
        m_fonts.clear();
        m_korean_bytes = std::move(*bytes);
        m_korean_path = used;
        bake(Coverage::ui_texts);
        m_full_pending = true;
        log::info(k_target, "한글 폰트 로드 완료: {}", used.string());
    } else {
        log::warn(k_target, "한글 폰트를 찾지 못함 — 한글이 □ 로 표시될 수 있음");
        if (m_fonts.empty()) {
            // First run without a Korean font: the toolkit's own font at every size.
            ImGui::GetIO().Fonts->Clear();
            bake(Coverage::builtin);
        }
    }
}

void FontAtlas::release() {
    if (m_fonts.empty()) {
        return;  // nothing was baked yet
    }
    // Back to the window's own texts: an atlas a fraction of the size, rasterised now and kept
    // as pixels, so that showing the window again only has to upload it.
    ImGui::GetIO().Fonts->Clear();
    m_fonts.clear();
    bake(m_korean_path.empty() ? Coverage::builtin : Coverage::ui_texts);
    m_full_pending = !m_korean_path.empty();
}

bool FontAtlas::complete() {
    if (!m_full_pending) {
        return false;
    }
    m_full_pending = false;
    ImGui::GetIO().Fonts->Clear();
    m_fonts.clear();
    bake(Coverage::full);
    return true;
}

bool FontAtlas::set_density(float density) {
    if (density == m_density) {
        return false;
    }
    m_density = density;
    if (m_fonts.empty()) {
        return false;  // load() bakes at this density
    }
    ImGui::GetIO().Fonts->Clear();
    m_fonts.clear();
    bake(m_korean_path.empty() ? Coverage::builtin : Coverage::ui_texts);
    m_full_pending = !m_korean_path.empty();
    return true;
}

void FontAtlas::bake(Coverage coverage) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    if (coverage != Coverage::builtin && m_korean_bytes.empty()) {
        // Read again for each bake (the bytes go after it): a few milliseconds from the cache.
        auto bytes = read_whole(m_korean_path);
        if (bytes && parses_as_font(*bytes)) {
            m_korean_bytes = std::move(*bytes);
        } else {
            log::warn(k_target, "한글 폰트를 다시 읽지 못함: {}", m_korean_path.string());
            coverage = Coverage::builtin;
        }
    }
    if (m_symbol_bytes.empty() && !m_symbol_path.empty()) {
        if (auto symbol = read_whole(m_symbol_path); symbol && parses_as_font(*symbol)) {
            m_symbol_bytes = std::move(*symbol);
        }
    }
    // Keeps the atlas texture narrow in memory: 8-bit coverage only is uploaded by the renderer,
    // and only as many rows as the glyphs fill (rounded up to a power of two, the whole Hangul
    // block at 200 % would take a 4096x4096 texture for some 2300 rows).
    atlas->Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoPowerOfTwoHeight;
    // FreeType with the font's hinting: stems land on whole pixels, so small grey text keeps
    // its colour instead of being spread thin over two pixel columns.
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = 0;
    for (float points : k_font_sizes) {
        // Whole pixels: FreeType is asked for whole pixel heights (ImGui 1.90 drops a fraction).
        const float size = std::round(points * m_density);
        ImFontConfig config;
        config.OversampleH = 1;
        config.OversampleV = 1;
        config.PixelSnapH = true;
        config.SizePixels = size;
        ImFont* font = nullptr;
        if (coverage != Coverage::builtin) {
            bool full = coverage == Coverage::full &&
                        std::find(std::begin(k_full_hangul_sizes), std::end(k_full_hangul_sizes),
                                  points) != std::end(k_full_hangul_sizes);
            config.FontDataOwnedByAtlas = false;
            std::snprintf(config.Name, sizeof config.Name, "korean %.0fpx", size);
            font = atlas->AddFontFromMemoryTTF(
                m_korean_bytes.data(), static_cast<int>(m_korean_bytes.size()), size, &config,
                full ? m_full_ranges.Data : m_ui_ranges.Data);
        } else {
            font = atlas->AddFontDefault(&config);
        }
        if (font && !m_symbol_bytes.empty()) {
            // Merged after the Korean font: it only fills glyphs that font lacks.
            ImFontConfig merge;
            merge.MergeMode = true;
            merge.OversampleH = 1;
            merge.OversampleV = 1;
            merge.PixelSnapH = true;
            merge.FontDataOwnedByAtlas = false;
            atlas->AddFontFromMemoryTTF(m_symbol_bytes.data(),
                                        static_cast<int>(m_symbol_bytes.size()), size, &merge,
                                        m_symbol_ranges.Data);
        }
        m_fonts[static_cast<int>(points)] = font;
    }
    atlas->Build();
    for (auto& [points, font] : m_fonts) {
        if (font) {
            font->Scale =
                static_cast<float>(points) / font->FontSize;  // drawn at its size in points
        }
    }
    // The atlas keeps a copy of the font file for every size it baked (tens of megabytes for a
    // Hangul font); with the glyphs rasterised they are of no further use. The atlas can then
    // no longer rebuild itself: it is only ever built here, and it still matches its texture.
    atlas->ClearInputData();
    atlas->TexReady = true;
    std::vector<std::uint8_t>().swap(m_korean_bytes);
    std::vector<std::uint8_t>().swap(m_symbol_bytes);
    io.FontDefault = font(TextStyle::body);
    ++m_generation;
}

ImFont* FontAtlas::font(float size) const {
    if (m_fonts.empty()) {
        return nullptr;
    }
    auto it = m_fonts.lower_bound(static_cast<int>(std::lround(size)));
    if (it == m_fonts.end()) {
        return std::prev(it)->second;
    }
    return it->second;
}

}  // namespace vantora::app
