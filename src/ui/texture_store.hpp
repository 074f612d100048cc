#pragma once
// Pictures on the GPU: the window's textures are made and freed through a TextureStore (OpenGL
// in the window, a fake in tests), on the main thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rgba_image.hpp"
#include "runtime/result.hpp"

namespace vantora::ui {

/// An uploaded picture: the toolkit's texture identity and the size in pixels.
struct Texture {
    std::uintptr_t id = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Texture&, const Texture&) = default;
};

/// Where textures are made and freed: the window's GPU context (OpenGL in the window, a fake
/// in tests). Called on the main thread only.
class TextureStore {
  public:
    virtual ~TextureStore() = default;
    /// Uploads the picture with linear filtering; the failure side names the reason.
    virtual Result<Texture, std::string> upload(const platform::RgbaImage& picture,
                                                std::string_view name) = 0;
    virtual void release(const Texture& texture) = 0;
};

/// The OpenGL store of the window: GL_RGBA8 textures, linear min and mag filters. Needs the
/// window's GL context to be current.
class GlTextureStore final : public TextureStore {
  public:
    Result<Texture, std::string> upload(const platform::RgbaImage& picture,
                                        std::string_view name) override;
    void release(const Texture& texture) override;
};

}  // namespace vantora::ui
