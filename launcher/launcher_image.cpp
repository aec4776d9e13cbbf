/*
 * Turns picture files into RGBA pixels through the image_file functions and, for the texture
 * loaders, uploads them to OpenGL. Both loaders go through load_texture, which decodes, optionally
 * keys out a colour and uploads; the decoded pixels are freed on the exit without GL as well as
 * after the upload.
 */
#include "launcher/launcher_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_gl.h"
#include "shell/image_file.h"

namespace {

// A tolerance below 0 asks for no colour key.
constexpr int kNoKey = -1;

LauncherTexture load_texture(const char* path, int tolerance) {
    int w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels) return LauncherTexture{0, 0, 0};
    if (tolerance >= 0) launcher_image_color_key(pixels, w, h, tolerance);
    if (!g_gl.GenTextures) {  // no context loaded: nothing to upload into
        launcher_image_free(pixels);
        return LauncherTexture{0, 0, 0};
    }
    GLuint id = 0;
    g_gl.GenTextures(1, &id);
    g_gl.BindTexture(GL_TEXTURE_2D, id);
    // Pixel-store settings belong to the context and outlast this call, so the alignment is set
    // here instead of relying on what an earlier upload left.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL's default minifying filter reads mipmaps; as only level 0 is uploaded, the texture would
    // be incomplete without this.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    launcher_image_free(pixels);
    return LauncherTexture{id, w, h};
}

}  // namespace

uint8_t* launcher_image_load_rgba(const char* path, int* width_out, int* height_out) {
    return image_file_load(path, width_out, height_out, nullptr, 4, LAUNCHER_IMAGE_MAX_SIDE);
}

bool launcher_image_file_fits(const char* path) {
    return image_file_fits(path);
}

void launcher_image_free(uint8_t* pixels) {
    image_file_free(pixels);
}

// Matching pixels anywhere in the picture are cleared, not just those joined to the corner. With
// key 250, 0, 250 and tolerance 10, a pixel 244, 8, 250 has distance 8 and turns transparent; 238,
// 0, 250 has distance 12 and stays.
void launcher_image_color_key(uint8_t* rgba, int width, int height, int tolerance) {
    if (!rgba || width <= 0 || height <= 0) return;
    tolerance = std::max(tolerance, 0);
    const int key[3] = {rgba[0], rgba[1], rgba[2]};
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; i++) {
        uint8_t* p = rgba + i * 4;
        int distance = 0;
        for (int c = 0; c < 3; c++) distance = std::max(distance, std::abs(p[c] - key[c]));
        if (distance <= tolerance) p[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char* path) {
    return load_texture(path, kNoKey);
}

// The clamp keeps a negative tolerance from arriving as kNoKey, which would skip the keying.
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    return load_texture(path, std::max(tolerance, 0));
}

void launcher_texture_free(LauncherTexture* texture) {
    if (!texture || texture->id == 0) return;
    const GLuint id = texture->id;
    if (g_gl.DeleteTextures) g_gl.DeleteTextures(1, &id);
    texture->id = 0;
}
