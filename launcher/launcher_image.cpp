#include "launcher/launcher_image.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_gl.h"

namespace {

// A tolerance below 0 asks for no colour key.
constexpr int kNoKey = -1;

// Every PNG chunk states its length, and the decoder reserves an image-data chunk's stated
// length before it reads a byte of it: a 70-byte file could have it reserve 2 GB. A PNG with a
// chunk longer than what follows it in the file is refused here. Other files pass to the decoder.
bool png_chunks_fit(FILE* file) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8];
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    if (std::fread(head, 1, 8, file) != 8 || std::memcmp(head, kSignature, 8) != 0) return true;
    int64_t pos = 8;
    while (pos + 8 <= size) {
        if (std::fseek(file, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(head, 1, 8, file) != 8)
            return false;
        const uint32_t length = static_cast<uint32_t>(head[0]) << 24 | static_cast<uint32_t>(head[1]) << 16 |
                                static_cast<uint32_t>(head[2]) << 8 | head[3];
        if (static_cast<int64_t>(length) > size - pos - 8) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        pos += 12 + static_cast<int64_t>(length);  // length, type, data, CRC
    }
    return true;
}

// The decoder builds each JPEG Huffman table into room for 256 codes without checking the
// table's stated code count: a table naming more writes past it. A JPEG with such a table, in
// any DHT segment before or between scans, is refused here. Other files pass to the decoder.
bool jpeg_tables_fit(FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    int first = std::fgetc(file);
    if (first != 0xFF) return true;
    while (first == 0xFF) first = std::fgetc(file);  // the decoder skips fill bytes here too
    if (first != 0xD8) return true;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) return true;
        if (c != 0xFF) continue;  // entropy-coded data between markers
        while (c == 0xFF) c = std::fgetc(file);
        if (c == EOF || c == 0xD9) return true;
        if (c == 0x00 || (c >= 0xD0 && c <= 0xD7) || c == 0x01) continue;  // stuffed byte, restart, TEM
        const int hi = std::fgetc(file), lo = std::fgetc(file);
        if (hi == EOF || lo == EOF) return true;
        long left = (hi << 8 | lo) - 2;
        if (left < 0) return true;
        if (c != 0xC4) {
            if (std::fseek(file, left, SEEK_CUR) != 0) return true;
            continue;
        }
        while (left >= 17) {
            std::fgetc(file);  // class and table number
            int codes = 0;
            for (int i = 0; i < 16; i++) {
                const int n = std::fgetc(file);
                codes += n == EOF ? 0 : n;  // the decoder reads zeros past the end
            }
            if (codes > 256) return false;
            if (std::fseek(file, codes, SEEK_CUR) != 0) return true;
            left -= 17 + codes;
        }
        if (left > 0 && std::fseek(file, left, SEEK_CUR) != 0) return true;
    }
}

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
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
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
    if (!path || !*path) return nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    if (png_chunks_fit(file) && jpeg_tables_fit(file) && std::fseek(file, 0, SEEK_SET) == 0)
        pixels = stbi_load_from_file(file, &w, &h, &channels, 4);
    std::fclose(file);
    if (!pixels) return nullptr;
    if (w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return nullptr;
    }
    if (width_out) *width_out = w;
    if (height_out) *height_out = h;
    return pixels;
}

bool launcher_image_file_fits(const char* path) {
    if (!path || !*path) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    const bool fits = png_chunks_fit(file) && jpeg_tables_fit(file);
    std::fclose(file);
    return fits;
}

void launcher_image_free(uint8_t* pixels) {
    if (pixels) stbi_image_free(pixels);
}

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

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    return load_texture(path, std::max(tolerance, 0));
}

void launcher_texture_free(LauncherTexture* texture) {
    if (!texture || texture->id == 0) return;
    const GLuint id = texture->id;
    if (g_gl.DeleteTextures) g_gl.DeleteTextures(1, &id);
    texture->id = 0;
}
