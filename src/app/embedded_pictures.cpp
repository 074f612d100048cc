/*
 * Turns a built-in picture's name into a GPU texture through a chain of resource lookup, decoding,
 * optional scaling and upload to the shared store. Results, failures included, are cached by name
 * for one density at a time. Setting a new density therefore empties the cache, and the next
 * request for each picture builds it again.
 */
#include "app/embedded_pictures.hpp"

#include "app/resources.hpp"
#include "app/viewport.hpp"
#include "log/log.hpp"
#include "ui/image.hpp"

namespace vantora::app {
namespace {
constexpr const char* k_target = "VantoraHelper::app";
}

std::string picture_identifier(std::string_view name) {
    return "bytes://../resources/" + std::string(name);
}

std::string double_size_name(std::string_view name) {
    auto dot = name.rfind('.');
    // Without a dot the suffix goes at the end: "scan" gives "scan@2x", since substr at size() is
    // empty.
    if (dot == std::string_view::npos) {
        dot = name.size();
    }
    return std::string(name.substr(0, dot)) + "@2x" + std::string(name.substr(dot));
}

namespace {

/// The picture decoded for `density`: the double-size drawing scaled to the density when there is
/// one and the density is above 1, else the picture as drawn.
Result<platform::RgbaImage, std::string> picture_for(std::string_view name, float density) {
    auto double_size =
        density > 1 ? embedded_resource(double_size_name(name)) : std::span<const std::uint8_t>{};
    if (double_size.empty()) {
        return ui::decode_rgba(embedded_resource(name));
    }
    auto decoded = ui::decode_rgba(double_size);
    // A double-size drawing that fails to decode is returned as the error; the plain picture is
    // not tried instead.
    if (!decoded || density >= 2) {
        return decoded;
    }
    // At density 1.5, a doubled side of 96 counts as 48 points before to_pixels applies the
    // density.
    auto side = [density](int doubled) {
        return to_pixels(static_cast<float>(doubled) / 2, density);
    };
    return ui::resize_lanczos3(*decoded, {side(decoded->width), side(decoded->height)});
}

}  // namespace

void EmbeddedPictures::set_density(float density) {
    if (density != m_density) {
        release();
        m_density = density;
    }
}

EmbeddedPictures::EmbeddedPictures(std::shared_ptr<ui::TextureStore> store)
    : m_store(std::move(store)) {}

EmbeddedPictures::~EmbeddedPictures() {
    release();
}

std::optional<ui::Texture> EmbeddedPictures::texture(std::string_view name) {
    if (auto found = m_textures.find(name); found != m_textures.end()) {
        return found->second;
    }
    if (!m_store) {
        return std::nullopt;
    }
    // Inserted as nullopt before any work, so both early returns below leave the failure cached.
    auto& entry = m_textures[std::string(name)];
    auto identifier = picture_identifier(name);
    auto decoded = picture_for(name, m_density);
    if (!decoded) {
        log::warn(k_target, "내장 이미지를 읽을 수 없음: {} ({})", identifier, decoded.error());
        return entry;
    }
    auto uploaded = m_store->upload(*decoded, identifier);
    if (!uploaded) {
        log::warn(k_target, "내장 이미지를 올릴 수 없음: {} ({})", identifier, uploaded.error());
        return entry;
    }
    entry = *uploaded;
    return entry;
}

void EmbeddedPictures::release() {
    for (auto& [name, texture] : m_textures) {
        if (texture && m_store) {
            m_store->release(*texture);
        }
    }
    // Also forgets failed entries, so those pictures get another try.
    m_textures.clear();
}

}  // namespace vantora::app
