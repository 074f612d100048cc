#include "app/embedded_pictures.hpp"

#include "app/resources.hpp"
#include "log/log.hpp"
#include "ui/image.hpp"

namespace vantora::app {
namespace {
constexpr const char* k_target = "VantoraHelper::app";
}

std::string picture_identifier(std::string_view name) {
    return "bytes://../resources/" + std::string(name);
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
    auto& entry = m_textures[std::string(name)];
    auto identifier = picture_identifier(name);
    auto decoded = ui::decode_rgba(embedded_resource(name));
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
    m_textures.clear();
}

}  // namespace vantora::app
