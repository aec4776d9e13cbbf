// The flash guard protects players from rapid brightness swings: it watches each frame's
// average colour, counts reversals of large brightness changes as flashes, and when a frame's
// average jumps too far from the frame last shown, blends it toward that frame so the visible
// change stays within a limit. It works in place on 32-bit frames (colour in bytes 0-2, alpha in
// byte 3) just before they are shown. Nothing calls it yet; it is a component with its own
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct VantrelFlashGuard {
    uint32_t* shown;  // the last shown frame, rows packed; owned
    size_t capacity;  // pixels allocated; only grows
    int width, height;
    int hasPrevious;
    int limit;  // 0..255
    int shownAverage[3];
    int inputAverage[3];
    int limitedInRow;
    int lastDirection;  // +1, -1, 0 none
    int window;         // frames left in the current flash window
    uint64_t framesProcessed, framesLimited, flashes;
    uint32_t maxDelta;
};

struct VantrelFlashGuardStats {
    uint64_t framesProcessed;
    uint64_t framesLimited;
    uint64_t flashes;
    uint32_t maxDelta;
    uint32_t windowOpen;  // 1 while a flash window is open
};
static_assert(sizeof(VantrelFlashGuardStats) == 32, "the statistics record is 32 bytes");

// ---- flash_guard.cpp ------------------------------------------------------------------------------
// A guard with limit 12 and no history; null when out of memory.
VantrelFlashGuard* vantrel_flash_guard_create(void);
void vantrel_flash_guard_destroy(VantrelFlashGuard* guard);
// The limit is clamped to 0..255; 0 switches the guard off.
void vantrel_flash_guard_set_limit(VantrelFlashGuard* guard, int limit);
int vantrel_flash_guard_get_limit(const VantrelFlashGuard* guard);
// Starts the history over; the statistics stay.
void vantrel_flash_guard_reset(VantrelFlashGuard* guard);
// 1 when the frame was changed. Null pointers, sizes below 1, a stride below width × 4 and a
// limit of 0 answer 0 and change nothing.
int vantrel_flash_guard_apply(VantrelFlashGuard* guard, uint32_t* pixels, int width, int height,
                              size_t stride);
// All zero for a null guard; nothing for a null record.
void vantrel_flash_guard_get_stats(const VantrelFlashGuard* guard, VantrelFlashGuardStats* stats);
