// Image files for the tests of the image reader and of the shaders' lookup textures: a small
// JPEG as the encoder writes it, and the same with a Huffman table the decoder would overrun.
#pragma once

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

inline void image_fixture_append(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// An 8 × 8 colour JPEG as the encoder writes it.
inline std::string small_jpeg() {
    std::vector<uint8_t> rgb(8 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint8_t>(i * 7);
    std::string out;
    EXPECT_NE(stbi_write_jpg_to_func(image_fixture_append, &out, 8, 8, 3, rgb.data(), 90), 0);
    return out;
}

// The JPEG with the first table of its Huffman-table segment number `dht_index` (from 0) made to
// name 257 codes through its sixteen code counts.
inline std::string overlong_table_jpeg(std::string jpeg, size_t dht_index) {
    size_t at = std::string::npos;
    for (size_t i = 0, seen = 0; i + 1 < jpeg.size(); i++) {
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && static_cast<uint8_t>(jpeg[i + 1]) == 0xC4 &&
            seen++ == dht_index) {
            at = i;
            break;
        }
    }
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return jpeg;
    // Marker (2), length (2), class and number (1), then the counts.
    for (int k = 0; k < 16; k++) jpeg[at + 5 + k] = static_cast<char>(k == 15 ? 257 - 15 * 16 : 16);
    return jpeg;
}
