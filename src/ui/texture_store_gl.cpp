// The OpenGL texture store: the only part of src/ui that needs the window's GL context.
#include <GL/gl.h>
#include <fmt/format.h>

#include "ui/texture_store.hpp"

namespace vantora::ui {

Result<Texture, std::string> GlTextureStore::upload(const platform::RgbaImage& picture,
                                                    std::string_view name) {
    // Errors left by earlier calls are not ours (bounded: a lost context reports forever).
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    // The caller's texture binding is remembered and put back, so an upload between other drawing
    // steps does not change what they draw with.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) {
        return fmt::format("텍스처 {} 생성 실패", name);
    }
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are packed without padding, whatever alignment was set before. This setting is not
    // restored afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.width, picture.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, picture.pixels.data());
    // Read before the old binding is restored, so the error belongs to the calls that set up and
    // filled this texture.
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (error != GL_NO_ERROR) {
        // The caller receives no id on failure and could not free the texture itself.
        glDeleteTextures(1, &id);
        return fmt::format("텍스처 {} 업로드 실패 ({}x{}, GL 오류 0x{:04X})", name, picture.width,
                           picture.height, error);
    }
    return Texture{static_cast<std::uintptr_t>(id), picture.width, picture.height};
}

// OpenGL ignores the name 0 and names that are not textures. Like upload(), this needs the context
// current.
void GlTextureStore::release(const Texture& texture) {
    const auto id = static_cast<GLuint>(texture.id);
    glDeleteTextures(1, &id);
}

}  // namespace vantora::ui
