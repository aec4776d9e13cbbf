// The launcher's pictures (console and pad artwork, brand images, the window icon): image files
// read into 8-bit RGBA pixels and uploaded as OpenGL textures of the launcher's context,
// optionally with the top-left pixel's colour made transparent. Launcher thread only, with its
// GL context current for the texture operations.
#pragma once

#include <cstdint>

// A texture of the launcher's GL context; all three 0 for none (a failed load).
struct LauncherTexture {
    uint32_t id;
    int32_t width;
    int32_t height;
};

// The largest picture the launcher shows, in pixels a side: artwork and icons are far smaller, the
// flag sheet (26 × 26 cells) has room for cells of 157 pixels, and a header may ask the decoder
// for up to 16384 × 16384 (a gigabyte).
constexpr int LAUNCHER_IMAGE_MAX_SIDE = 4096;

// ---- launcher_image.cpp ----------------------------------------------------------------------
// The file's pixels as RGBA rows, top row first, or null for a null or empty path, an unreadable
// or undecodable file, or an image wider or taller than LAUNCHER_IMAGE_MAX_SIDE (refused from
// its header, before decoding). The sizes are written only on success (either pointer may be
// null). Release with launcher_image_free.
uint8_t* launcher_image_load_rgba(const char* path, int* width_out, int* height_out);
// Whether the file passes the checks made before decoding (PNG chunk lengths within the file,
// JPEG Huffman tables of at most 256 codes); a file that fails is never decoded. False for a
// file that cannot be opened.
bool launcher_image_file_fits(const char* path);
void launcher_image_free(uint8_t* pixels);
// Makes every pixel whose largest channel difference to the first pixel's red, green and blue
// is at most `tolerance` transparent (the first pixel too); other alpha stays. A negative
// tolerance counts as 0.
void launcher_image_color_key(uint8_t* rgba, int width, int height, int tolerance);
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
// Deletes the texture when it has a name and clears the name (a null pointer is allowed).
void launcher_texture_free(LauncherTexture* texture);
