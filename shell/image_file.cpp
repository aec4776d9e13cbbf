#include "shell/image_file.h"

#include <stb/stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform_fs.h"

namespace {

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
        // The decoder reads a whole table (class, counts, codes) while any of the segment is
        // left, even when less than a table's seventeen bytes remain.
        while (left > 0) {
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

}  // namespace

bool image_file_fits(const char* path) {
    if (!path || !*path) return false;
    FILE* file = platform_open_regular(path, nullptr);
    if (!file) return false;
    const bool fits = png_chunks_fit(file) && jpeg_tables_fit(file);
    std::fclose(file);
    return fits;
}

uint8_t* image_file_load(const char* path, int* width_out, int* height_out, int* channels_out,
                         int channels_wanted, int max_side) {
    if (!path || !*path || channels_wanted < 0 || channels_wanted > 4 || max_side < 1) return nullptr;
    FILE* file = platform_open_regular(path, nullptr);
    if (!file) return nullptr;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    // The header's sizes are read first, without decoding. They are held by their magnitude: a
    // BMP stored top row first states a negative height, which the decoder turns round.
    const bool fits = png_chunks_fit(file) && jpeg_tables_fit(file) && std::fseek(file, 0, SEEK_SET) == 0 &&
                      stbi_info_from_file(file, &w, &h, &channels) && w >= -max_side && w <= max_side &&
                      h >= -max_side && h <= max_side && std::fseek(file, 0, SEEK_SET) == 0;
    if (fits) pixels = stbi_load_from_file(file, &w, &h, &channels, channels_wanted);
    std::fclose(file);
    if (!pixels) return nullptr;
    if (w <= 0 || h <= 0 || w > max_side || h > max_side) {
        stbi_image_free(pixels);
        return nullptr;
    }
    if (width_out) *width_out = w;
    if (height_out) *height_out = h;
    if (channels_out) *channels_out = channels;
    return pixels;
}

void image_file_free(uint8_t* pixels) {
    if (pixels) stbi_image_free(pixels);
}
