// Frame blending: each presented frame is averaged with the one before it, which turns the
// every-other-frame flicker that games use for transparency into a steady half-transparent
// picture. A holding form blends a repeated or paused frame with the stored previous frame
// without moving the history on, so a frozen picture looks as it did while running.
#pragma once

#include <cstddef>
#include <cstdint>

struct VantrelFrameBlend {
    uint32_t* stored;  // the previous frame, rows of `width` pixels packed; owned
    size_t capacity;   // pixels allocated; only grows
    int32_t width, height;
    int32_t primed;  // the stored frame is valid
};

// ---- frame_blend.cpp: the blender ---------------------------------------------------------------
// A zeroed blender, null when out of memory.
VantrelFrameBlend* vantrel_frame_blend_create(void);
void vantrel_frame_blend_destroy(VantrelFrameBlend* blend);
// Forgets the stored frame; null allowed.
void vantrel_frame_blend_reset(VantrelFrameBlend* blend);
// Blends the frame in place with the stored one and stores the unblended frame; 1 when it
// blended. The first frame after a reset or a size change is stored and shown as it is (0).
// Null pointers, sizes below 1 and a pitch below width × 4 answer 0 and change nothing.
int32_t vantrel_frame_blend_apply(VantrelFrameBlend* blend, uint32_t* pixels, int32_t width, int32_t height,
                                  size_t pitch_bytes);
// Blends in place with the stored frame and keeps it; 1 when it blended.
int32_t vantrel_frame_blend_apply_holding(VantrelFrameBlend* blend, uint32_t* pixels, int32_t width,
                                          int32_t height, size_t pitch_bytes);

// ---- frame_blend.cpp: the host's switch -----------------------------------------------------------
extern VantrelFrameBlend* g_blend;  // created on demand; destroyed at shutdown
extern int32_t g_blend_frame;       // the last frame the presentation blended
// Follows [Graphics] FrameBlend: creates the blender when it is on, resets it in any case.
void FrameBlendConfigure(void);
