#include "launcher/memcard.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform_fs.h"

namespace {

constexpr size_t kFrameBytes = 128;
constexpr size_t kBlockBytes = 64 * kFrameBytes;

// Every data frame of block 0 ends in the XOR of its first 127 bytes.
void seal_frame(uint8_t* frame) {
    uint8_t check = 0;
    for (size_t i = 0; i < kFrameBytes - 1; i++) check ^= frame[i];
    frame[kFrameBytes - 1] = check;
}

void put_u32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int vantrelui_memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> image(VANTRELUI_MEMCARD_BYTES, 0xFF);
    uint8_t* header = image.data();
    std::memset(header, 0, kBlockBytes);

    header[0] = 'M';
    header[1] = 'C';
    seal_frame(header);
    // Frames 1..15: one directory entry per save block, each free (state 0xA0, size 0, no
    // next block).
    for (size_t f = 1; f <= 15; f++) {
        uint8_t* frame = header + f * kFrameBytes;
        put_u32le(frame, 0x000000A0u);
        frame[8] = 0xFF;
        frame[9] = 0xFF;
        seal_frame(frame);
    }
    // Frames 16..35: the broken-sector list, every entry naming no sector.
    for (size_t f = 16; f <= 35; f++) {
        uint8_t* frame = header + f * kFrameBytes;
        put_u32le(frame, 0xFFFFFFFFu);
        frame[8] = 0xFF;
        frame[9] = 0xFF;
        seal_frame(frame);
    }
    // Frames 36..62 (replacement sectors and reserved frames) stay zero; frame 63 repeats the
    // header frame.
    std::memcpy(header + 63 * kFrameBytes, header, kFrameBytes);

    return platform_write_file_atomic(path, image.data(), image.size()) ? 0 : -1;
}
