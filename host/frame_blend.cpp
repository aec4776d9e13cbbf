/*
 * Averages each frame with a packed copy of the one before it and keeps the unblended pixels as
 * the next history. The two apply forms share an argument check and a resize step; only the plain
 * one stores a frame and marks it valid, while the holding form just reads it. FrameBlendConfigure
 * ties one global blender to the setting and forgets its history on every call.
 */
#include "host/frame_blend.h"

#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"
#include "host/config.h"
#include "platform/platform_diag.h"

VantrelFrameBlend* g_blend = nullptr;
int32_t g_blend_frame = 0;

namespace {

// Per byte, rounding down; the four channels never carry into each other.
inline uint32_t average(uint32_t a, uint32_t b) {
    // The mask drops the bit each channel's lowest bit shifts into its neighbour. For the bytes 3
    // and 6: 3 & 6 is 2, 3 ^ 6 is 5, half of that is 2, and the sum is 4.
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

inline uint32_t* row(uint32_t* pixels, size_t pitch_bytes, int32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch_bytes);
}

bool bad_args(const VantrelFrameBlend* blend, const uint32_t* pixels, int32_t width, int32_t height,
              size_t pitch_bytes) {
    return !blend || !pixels || width < 1 || height < 1 || pitch_bytes < static_cast<size_t>(width) * 4;
}

// Makes room for a frame of the new size and records it; false (nothing changed) when out of
// memory.
bool resize(VantrelFrameBlend* blend, int32_t width, int32_t height) {
    const size_t need = static_cast<size_t>(width) * height;
    if (blend->capacity < need) {
        // The result goes to a local first: when realloc fails, the old block is still valid and
        // owned, so size and picture stay usable.
        auto* grown = static_cast<uint32_t*>(std::realloc(blend->stored, need * sizeof(uint32_t)));
        if (!grown) return false;
        blend->stored = grown;
        blend->capacity = need;
    }
    blend->width = width;
    blend->height = height;
    return true;
}

}  // namespace

VantrelFrameBlend* vantrel_frame_blend_create(void) {
    return static_cast<VantrelFrameBlend*>(std::calloc(1, sizeof(VantrelFrameBlend)));
}

void vantrel_frame_blend_destroy(VantrelFrameBlend* blend) {
    if (!blend) return;
    std::free(blend->stored);
    std::free(blend);
}

void vantrel_frame_blend_reset(VantrelFrameBlend* blend) {
    if (blend) blend->primed = 0;
}

int32_t vantrel_frame_blend_apply(VantrelFrameBlend* blend, uint32_t* pixels, int32_t width, int32_t height,
                                  size_t pitch_bytes) {
    if (bad_args(blend, pixels, width, height, pitch_bytes)) return 0;
    if (width == blend->width && height == blend->height && blend->stored && blend->primed) {
        for (int32_t y = 0; y < height; y++) {
            uint32_t* p = row(pixels, pitch_bytes, y);
            uint32_t* s = blend->stored + static_cast<size_t>(y) * width;
            for (int32_t x = 0; x < width; x++) {
                const uint32_t current = p[x];
                p[x] = average(current, s[x]);
                // Storing the unblended pixel limits each output to two frames; storing the
                // average would let older frames trail on.
                s[x] = current;
            }
        }
        return 1;
    }
    if ((width != blend->width || height != blend->height || !blend->stored) && !resize(blend, width, height))
        return 0;
    for (int32_t y = 0; y < height; y++)
        std::memcpy(blend->stored + static_cast<size_t>(y) * width, row(pixels, pitch_bytes, y),
                    static_cast<size_t>(width) * 4);
    blend->primed = 1;
    return 0;
}

int32_t vantrel_frame_blend_apply_holding(VantrelFrameBlend* blend, uint32_t* pixels, int32_t width,
                                          int32_t height, size_t pitch_bytes) {
    if (bad_args(blend, pixels, width, height, pitch_bytes)) return 0;
    if (width == blend->width && height == blend->height && blend->stored) {
        // After a reset the size still matches, but the stored picture no longer counts.
        if (!blend->primed) return 0;
        for (int32_t y = 0; y < height; y++) {
            uint32_t* p = row(pixels, pitch_bytes, y);
            const uint32_t* s = blend->stored + static_cast<size_t>(y) * width;
            for (int32_t x = 0; x < width; x++) p[x] = average(p[x], s[x]);
        }
        return 1;
    }
    // The buffer has the new size but no picture, so blending waits until a plain apply fills it.
    if (resize(blend, width, height)) blend->primed = 0;
    return 0;
}

void FrameBlendConfigure(void) {
    if (g_config.frame_blend && !g_blend) {
        g_blend = vantrel_frame_blend_create();
        if (!g_blend) {
            platform_diag("video", "[video] frame blending unavailable (out of memory)\n");
            // Clearing the setting also keeps the breadcrumb below from announcing blending that
            // is not there.
            g_config.frame_blend = 0;
        }
    }
    if (g_blend) vantrel_frame_blend_reset(g_blend);
    g_blend_frame = 0;
    if (g_config.frame_blend) host_report_breadcrumb("frame blending on ([Graphics] FrameBlend)");
}
