/*
 * Copies a finished frame row by row into the host's buffer and, when environment settings ask for
 * it, saves the same source pixels as BMP files. A present copies first, then refreshes the shared
 * settings record if the environment reader was reset, then serves the single-file dump and the
 * folder schedule, which can both be on. The record holds the settings together with the progress
 * made through them. Its paths point into the reader's text, so the refresh must come before
 * either path is used.
 */
#include "runtime/widescreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_env.h"
#include "runtime/cpu_state.h"

static constexpr int BMP_HEADER_BYTES = 54;
static constexpr int SINGLE_FILE_EVERY = 60;
static constexpr int64_t DEFAULT_STEP = 60;
static constexpr int64_t DEFAULT_END = 2147483647;

struct DumpSettings {
    uint32_t generation;      // of the environment reader the settings were read in; 0 never
    const char* single_path;  // from the environment reader, or null
    int64_t target_frame;     // -1 for none
    bool target_done;
    const char* folder;  // null or non-empty
    int64_t next;        // -1 until read, or when disabled
    int64_t end;
    int64_t step;
    uint64_t presents;
};

static DumpSettings s_dump = {0, nullptr, -1, false, nullptr, -1, DEFAULT_END, DEFAULT_STEP, 0};

static void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static void put_u32(uint8_t* p, uint32_t v) {
    // The low half goes first and put_u16 drops the upper bits: 229430 (0x38036) is stored as 36
    // 80 03 00.
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

bool rtl_write_frame_bmp(const char* path, const void* pixels, int width, int height) {
    if (!path || !*path || !pixels || width <= 0 || height <= 0) return false;
    const uint64_t pixel_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    // The header stores the file size in 32 bits, so larger images are refused. A 256 by 224 frame
    // gives 229376 + 54 = 229430. Rows of 4-byte pixels need no BMP padding.
    if (pixel_bytes + BMP_HEADER_BYTES > 0xFFFFFFFFull) return false;
    uint8_t h[BMP_HEADER_BYTES] = {};
    h[0] = 'B';
    h[1] = 'M';
    put_u32(h + 2, static_cast<uint32_t>(pixel_bytes + BMP_HEADER_BYTES));
    put_u32(h + 10, BMP_HEADER_BYTES);
    put_u32(h + 14, 40);
    put_u32(h + 18, static_cast<uint32_t>(width));
    put_u32(h + 22, static_cast<uint32_t>(-height));  // negative: rows top-down
    put_u16(h + 26, 1);
    put_u16(h + 28, 32);
    put_u32(h + 34, static_cast<uint32_t>(pixel_bytes));
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    // Little-endian hosts store the pixels in BMP byte order already (B, G, R, 0).
    ok = ok && std::fwrite(pixels, 1, static_cast<size_t>(pixel_bytes), f) == pixel_bytes;
    // Closing flushes buffered data and can fail too, so its result counts. It stands first in the
    // expression so that the file is closed even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

static int64_t env_number(const char* name, int64_t fallback) {
    const char* v = platform_env_get(name);
    if (!v || !*v) return fallback;
    // Text without a leading number yields 0, not the fallback.
    return std::strtoll(v, nullptr, 10);
}

// Read again (the schedule starting over) after every reset of the environment reader, which
// also drops the texts the paths point into.
static void read_settings() {
    // The generation survives the reset, because 0 would mark the settings as never read.
    s_dump = {s_dump.generation, nullptr, -1, false, nullptr, -1, DEFAULT_END, DEFAULT_STEP, 0};
    const char* single = platform_env_get("PELLORY_FRAME_BMP");
    s_dump.single_path = single && *single ? single : nullptr;
    s_dump.target_frame = env_number("PELLORY_FRAME_BMP_FRAME", -1);
    if (s_dump.target_frame < 0) s_dump.target_frame = -1;
    const char* folder = platform_env_get("PELLORY_FRAME_BMP_DIR");
    if (folder && *folder) {
        s_dump.folder = folder;
        s_dump.next = env_number("PELLORY_FRAME_BMP_START", 0);
        s_dump.end = env_number("PELLORY_FRAME_BMP_END", DEFAULT_END);
        s_dump.step = env_number("PELLORY_FRAME_BMP_STEP", DEFAULT_STEP);
        // A step below 1 would keep the catch-up loop in RtlWidescreenPresent from ever passing
        // the current frame.
        if (s_dump.step < 1) s_dump.step = DEFAULT_STEP;
    }
}

void rtl_widescreen_forget_settings(void) {
    s_dump = {0, nullptr, -1, false, nullptr, -1, DEFAULT_END, DEFAULT_STEP, 0};
}

void RtlWidescreenPresent(uint32_t* dst, int pitch, const void* src, int width, int height) {
    if (dst && src && width > 0 && height > 0) {
        const size_t row_bytes = static_cast<size_t>(width) * 4;
        const uint8_t* from = static_cast<const uint8_t*>(src);
        uint8_t* to = reinterpret_cast<uint8_t*>(dst);
        for (int y = 0; y < height; y++) {
            // The pitch counts bytes, hence the byte pointers; it may exceed row_bytes, and the
            // padding after each row is left untouched.
            std::memcpy(to + static_cast<ptrdiff_t>(y) * pitch, from + static_cast<size_t>(y) * row_bytes,
                        row_bytes);
        }
    }
    if (platform_env_stale(&s_dump.generation)) read_settings();
    s_dump.presents++;
    if (!src || width <= 0 || height <= 0) return;
    const int64_t frame = snes_frame_counter;

    if (s_dump.single_path) {
        // Without a target, the 60th, 120th and later such presents overwrite the same file. With
        // one, the first present at or past it is saved: target 100 with presents at 99 and 101
        // writes at 101.
        if (s_dump.target_frame < 0) {
            if (s_dump.presents % SINGLE_FILE_EVERY == 0)
                rtl_write_frame_bmp(s_dump.single_path, src, width, height);
        } else if (!s_dump.target_done && frame >= s_dump.target_frame) {
            rtl_write_frame_bmp(s_dump.single_path, src, width, height);
            s_dump.target_done = true;  // also when the file could not be created
        }
    }

    if (s_dump.folder) {
        // Catches up on skipped schedule points, saving the current pixels under each scheduled
        // number: with next 60, step 60 and frame 130, files 60 and 120 get the same picture. A
        // negative start disables the schedule.
        while (s_dump.next >= 0 && s_dump.next <= frame && s_dump.next <= s_dump.end) {
            char path[1024];
            const int n = std::snprintf(path, sizeof path, "%s/frame_%06lld.bmp", s_dump.folder,
                                        static_cast<long long>(s_dump.next));
            if (n > 0 && static_cast<size_t>(n) < sizeof path) rtl_write_frame_bmp(path, src, width, height);
            s_dump.next += s_dump.step;
        }
    }
}
