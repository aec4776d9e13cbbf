/*
 * Keeps a ring of machine snapshots and lets the player scrub back through them and resume from
 * one. Per frame, snes_rewind_note_framebuffer shrinks the picture into a live thumbnail and
 * snes_rewind_note_frame, on every s_interval-th call, saves the machine together with that
 * thumbnail at s_head. Opening the filmstrip freezes both, so the ages the player steps through
 * keep pointing at the same slots until commit or close. Commit loads the chosen slot and moves
 * s_head back so recording continues from there. snes_rewind_configure has to run first, since
 * without a ring the recording and opening calls do nothing.
 */
#include "host/rewind.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"
#include "platform/platform_env.h"
#include "runtime/common_rtl.h"
#include "shell/overlay.h"

namespace {

constexpr int32_t THUMB_PIXELS = REWIND_THUMB_W * REWIND_THUMB_H;
constexpr int32_t DEPTH_MIN = 4, DEPTH_MAX = 240;
constexpr int32_t INTERVAL_MAX = 60;
// The first snapshot is taken into a buffer this large to learn the size.
constexpr size_t PROBE_BYTES = 2097152;

// One ring entry. The buffer is allocated on first use and then reused each time the ring wraps
// round, so it is freed at shutdown and not when a snapshot is overwritten. `used` is the length
// the last save returned and is what the load is given, while `capacity` is what the buffer can
// hold.
struct RewindSlot {
    uint8_t* buffer;
    size_t used;
    size_t capacity;
    uint32_t thumb[THUMB_PIXELS];
    int32_t has_thumb;
    int32_t valid;
};

}  // namespace

// The host's wishes live apart from the effective settings below, because shutdown resets part of
// the latter and a later configure must still find the former. A depth or interval of 0 here means
// the host gave none.
static int32_t s_host_enabled = 1;
static int32_t s_host_depth = 0;
static int32_t s_host_interval = 0;

static int32_t s_enabled = 1;
static int32_t s_depth = REWIND_DEFAULT_DEPTH;
static int32_t s_interval = REWIND_DEFAULT_INTERVAL;
static int32_t s_configured = 0;

static RewindSlot* s_ring = nullptr;
// s_head is the slot written next, so the newest snapshot sits just behind it and, in a full ring,
// s_head itself holds the oldest. s_count grows up to s_depth and then stays there.
static int32_t s_head = 0;
static int32_t s_count = 0;
static int32_t s_frame_tick = 0;
// Snapshot size learned by the first probe; 0 means not known yet.
static size_t s_blob_size = 0;

static int32_t s_open = 0;
// The selection is an age and not a slot index: 0 is the newest snapshot, s_count - 1 the oldest.
static int32_t s_sel = 0;
static uint32_t s_strip[REWIND_STRIP_W * REWIND_STRIP_H];

static uint64_t s_commit_generation = 0;

static uint32_t s_live_thumb[THUMB_PIXELS];
static int32_t s_have_live_thumb = 0;

void snes_rewind_set_defaults(int32_t enabled, int32_t depth, int32_t interval) {
    s_host_enabled = enabled ? 1 : 0;
    if (depth > 0) s_host_depth = depth;
    if (interval > 0) s_host_interval = interval;
}

// A decimal setting; junk reads as the digits it starts with (0 for none), as strtol does.
static const char* env_text(const char* name) {
    const char* value = platform_env_get(name);
    return value && value[0] ? value : nullptr;
}

static long env_number(const char* text) {
    return std::strtol(text, nullptr, 10);
}

void snes_rewind_configure(void) {
    if (s_configured) return;
    // Set before the checks below, so a disabled or failed setup is also final until shutdown
    // clears the flag.
    s_configured = 1;
    const char* master = platform_env_get("PELLORY_REWIND");
    // The environment can turn rewind off but cannot turn it on against the host. Just the first
    // character is looked at, so "0" and "01" both disable it.
    if (!s_host_enabled || (master && master[0] == '0')) {
        s_enabled = 0;
        return;
    }
    if (const char* text = env_text("PELLORY_REWIND_DEPTH")) {
        // Clamped while still a long, so a huge number cannot be cut to a wrong value by the cast.
        // Text without digits reads as 0 and becomes 4.
        long depth = env_number(text);
        if (depth < DEPTH_MIN) depth = DEPTH_MIN;
        if (depth > DEPTH_MAX) depth = DEPTH_MAX;
        s_depth = static_cast<int32_t>(depth);
    } else {
        s_depth = s_host_depth > 0 ? s_host_depth : REWIND_DEFAULT_DEPTH;
    }
    if (const char* text = env_text("PELLORY_REWIND_INTERVAL")) {
        long interval = env_number(text);
        if (interval < 1) interval = 1;
        if (interval > INTERVAL_MAX) interval = INTERVAL_MAX;
        s_interval = static_cast<int32_t>(interval);
    } else {
        s_interval = s_host_interval > 0 ? s_host_interval : REWIND_DEFAULT_INTERVAL;
    }
    // Zeroed memory is part of the contract: a null buffer means "allocate on first use", and
    // valid and has_thumb start at 0.
    s_ring = static_cast<RewindSlot*>(std::calloc(static_cast<size_t>(s_depth), sizeof(RewindSlot)));
    if (!s_ring) {
        std::printf("[snes_rewind] could not allocate %d slots; disabled\n", s_depth);
        std::fflush(stdout);
        s_enabled = 0;
        return;
    }
    // History length assumes 60 frames a second: 60 snapshots every 6 frames give 6.0 s.
    std::printf("[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", s_depth, s_interval,
                s_depth * s_interval / 60.0);
    std::fflush(stdout);
}

void snes_rewind_shutdown(void) {
    if (s_ring) {
        // s_depth must still be the value the ring was allocated with; nothing may change it
        // between configure and here.
        for (int32_t i = 0; i < s_depth; i++) std::free(s_ring[i].buffer);
        std::free(s_ring);
    }
    s_ring = nullptr;
    s_head = 0;
    s_count = 0;
    s_frame_tick = 0;
    s_open = 0;
    s_sel = 0;
    s_blob_size = 0;
    s_have_live_thumb = 0;
    s_commit_generation = 0;
    s_enabled = 1;
    s_configured = 0;
}

int32_t snes_rewind_enabled(void) {
    return s_enabled && s_ring ? 1 : 0;
}

void snes_rewind_note_frame(void) {
    // Frames that pass while the filmstrip is open or netplay runs are not counted towards the
    // interval.
    if (!snes_rewind_enabled() || s_open || rtl_netplay_active()) return;
    if (++s_frame_tick < s_interval) return;
    s_frame_tick = 0;
    // The size is learned once from a large temporary buffer, so each slot can be allocated close
    // to what it needs. If the probe fails, s_blob_size stays 0 and the next attempt comes a full
    // interval later, because the tick was already reset.
    if (s_blob_size == 0) {
        void* probe = std::malloc(PROBE_BYTES);
        if (!probe) return;
        const size_t size = RtlSaveSnapshotToMemory(probe, PROBE_BYTES);
        std::free(probe);
        if (size == 0) return;
        s_blob_size = size;
        std::printf("[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size,
                    static_cast<double>(s_depth) * static_cast<double>(size) / 1048576.0);
        std::fflush(stdout);
    }
    RewindSlot& slot = s_ring[s_head];
    if (!slot.buffer) {
        // An eighth plus 4,096 bytes of headroom lets later snapshots be somewhat larger than the
        // first: a size of 800,000 gives a capacity of 904,096.
        const size_t capacity = s_blob_size + s_blob_size / 8 + 4096;
        slot.buffer = static_cast<uint8_t*>(std::malloc(capacity));
        if (!slot.buffer) return;
        slot.capacity = capacity;
    }
    const size_t used = RtlSaveSnapshotToMemory(slot.buffer, slot.capacity);
    // The head stays put, so the same slot is tried again next time. In a full ring this slot
    // still counts as the oldest entry, which is why commit checks `valid` before loading.
    if (used == 0) {
        slot.valid = 0;
        return;
    }
    slot.used = used;
    slot.valid = 1;
    slot.has_thumb = s_have_live_thumb;
    if (s_have_live_thumb) std::memcpy(slot.thumb, s_live_thumb, sizeof slot.thumb);
    // Advanced after a successful save, so a failed one never becomes the newest entry. Once the
    // ring is full, the next save overwrites the oldest.
    s_head = (s_head + 1) % s_depth;
    if (s_count < s_depth) s_count++;
}

void snes_rewind_note_framebuffer(const uint32_t* pixels, int32_t width, int32_t height) {
    if (!snes_rewind_enabled() || !pixels || width < 1 || height < 1 || s_open) return;
    for (int32_t y = 0; y < REWIND_THUMB_H; y++) {
        // Nearest-neighbour sampling: with a height of 224, thumbnail row 10 comes from source row
        // 20. Alpha is forced opaque because the source's may not be.
        const uint32_t* row = pixels + static_cast<size_t>(y * height / REWIND_THUMB_H) * width;
        for (int32_t x = 0; x < REWIND_THUMB_W; x++)
            s_live_thumb[y * REWIND_THUMB_W + x] = row[x * width / REWIND_THUMB_W] | 0xFF000000u;
    }
    s_have_live_thumb = 1;
}

int32_t snes_rewind_open(void) {
    // With fewer than two snapshots there is nothing to step to, and the position bar divides by
    // s_count - 1.
    if (!snes_rewind_enabled() || rtl_netplay_active() || s_count < 2) return 0;
    s_open = 1;
    s_sel = 0;
    return 1;
}

int32_t snes_rewind_is_open(void) {
    return s_open;
}

int32_t snes_rewind_step(int32_t direction) {
    if (!s_open) return 0;
    int32_t age = direction < 0 ? s_sel + 1 : s_sel - 1;
    if (age > s_count - 1) age = s_count - 1;
    if (age < 0) age = 0;
    s_sel = age;
    return s_sel;
}

float snes_rewind_selected_seconds(void) {
    return static_cast<float>(s_sel) * static_cast<float>(s_interval) / 60.0f;
}

static RewindSlot* slot_of_age(int32_t age) {
    // The remainder of a negative number is negative in C++, so s_depth is added before the second
    // modulo. With s_head 0, a depth of 60 and age 0, -1 becomes 59, the last slot.
    return &s_ring[((s_head - 1 - age) % s_depth + s_depth) % s_depth];
}

void snes_rewind_commit(void) {
    const int32_t age = s_sel;
    if (age < 0 || age >= s_count || !s_ring) {
        snes_rewind_close();
        return;
    }
    if (!s_open) return;
    // Closed before the load, so every path below leaves the filmstrip shut, including an invalid
    // slot and a refused snapshot.
    s_open = 0;
    RewindSlot* slot = slot_of_age(age);
    if (!slot->valid) return;
    if (!RtlLoadSnapshotFromMemory(slot->buffer, slot->used)) {
        std::printf("[snes_rewind] snapshot %d refused; staying put\n", age);
        std::fflush(stdout);
        return;
    }
    // Read after the load so it names the state the load produced, which lets the host tell its
    // own rewind from another state change.
    s_commit_generation = RtlStateGeneration();
    // Drops the newer snapshots and keeps the loaded one as the newest. With s_count 10, s_head 10
    // and age 3, slot 6 was loaded; both become 7, so age 0 is slot 6 again.
    s_count -= age;
    s_head = ((s_head - age) % s_depth + s_depth) % s_depth;
    s_sel = 0;
    s_frame_tick = 0;
}

uint64_t snes_rewind_commit_generation(void) {
    return s_commit_generation;
}

void snes_rewind_close(void) {
    s_open = 0;
    s_sel = 0;
}

void snes_rewind_time_label(int32_t age, char* out, int32_t capacity) {
    if (!out || capacity < 1) return;
    const float t = static_cast<float>(age) * static_cast<float>(s_interval) / 60.0f;
    int32_t whole = static_cast<int32_t>(t);
    int32_t tenths = static_cast<int32_t>((t - std::trunc(t)) * 10.0f + 0.5f);
    // Rounding can reach ten tenths and must carry: age 59 at interval 1 is 0.983 s, which gives
    // 10 tenths and prints "-1.0S" instead of "-0.10S".
    if (tenths == 10) {
        tenths = 0;
        whole++;
    }
    std::snprintf(out, static_cast<size_t>(capacity), "-%d.%dS", whole, tenths);
}

static void draw_strip(void) {
    uint32_t* px = s_strip;
    const int32_t W = REWIND_STRIP_W, H = REWIND_STRIP_H;
    for (uint32_t& p : s_strip) p = 0xE0101014u;
    snes_ovl_draw_text(px, W, H, 12, 10, "REWIND", 0xFFFFD24Du, 2);
    char label[32];
    snes_rewind_time_label(s_sel, label, sizeof label);
    const int32_t len = static_cast<int32_t>(std::strlen(label));
    // Right-aligned to x = 500, counting 16 pixels a character at scale 2: the five characters of
    // "-0.5S" start at 420.
    snes_ovl_draw_text(px, W, H, 500 - 16 * len, 10, label, 0xFFE2E5EBu, 2);

    snes_ovl_fill_rect(px, W, H, 12, 30, 488, 4, 0xFF303030u);
    if (s_count >= 2) {
        // The bar shortens from the right as the selection ages. With 11 snapshots and age 5, p is
        // 244 and the bar ends at 255; the minimum of 13 keeps a sliver visible at the oldest one.
        const int32_t p = s_sel * 488 / (s_count - 1);
        int32_t right = 499 - p;
        if (right < 13) right = 13;
        snes_ovl_fill_rect(px, W, H, 12, 30, right - 12 + 1, 4, 0xFFE0E0E0u);
    }

    // h0 is the youngest age among the six shown, kept within the ring at both ends. With 20
    // snapshots and age 10 it is 7, so the cells run from 12 on the left to 7 on the right, with
    // the selection third.
    int32_t h0 = s_sel - 3 < 0 ? 0 : s_sel - 3;
    if (h0 + 6 > s_count) h0 = s_count - 6 < 0 ? 0 : s_count - 6;
    for (int32_t k = 0; k < 6; k++) {
        const int32_t age = h0 + 5 - k;
        // With fewer than six snapshots the left cells stay blank and the newest keeps the
        // rightmost place.
        if (age >= s_count) continue;
        const int32_t x = 12 + 78 * k;
        const RewindSlot* slot = slot_of_age(age);
        if (slot->has_thumb) {
            for (int32_t j = 0; j < 63; j++) {
                const uint32_t* row = slot->thumb + (j * REWIND_THUMB_H / 63) * REWIND_THUMB_W;
                for (int32_t i = 0; i < 72; i++)
                    px[(42 + j) * W + x + i] = row[i * REWIND_THUMB_W / 72] | 0xFF000000u;
            }
        } else {
            snes_ovl_fill_rect(px, W, H, x, 42, 72, 63, 0xFF202028u);
        }
        if (age == s_sel) {
            snes_ovl_stroke_rect(px, W, H, x - 1, 41, 74, 65, 0xFFFFFFFFu);
            snes_ovl_stroke_rect(px, W, H, x, 42, 72, 63, 0xFFFFFFFFu);
        } else {
            snes_ovl_stroke_rect(px, W, H, x - 1, 41, 74, 65, 0xFF404048u);
        }
    }

    snes_ovl_fill_rect(px, W, H, 0, 132, 512, 44, 0xFF171B25u);
    snes_ovl_draw_button(px, W, H, 12, 145, 'A', 0xFF6BE06Bu);
    snes_ovl_draw_text(px, W, H, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
    snes_ovl_draw_button(px, W, H, 120, 145, 'B', 0xFFFF6B6Bu);
    snes_ovl_draw_text(px, W, H, 144, 150, "BACK", 0xFFE2E5EBu, 1);
}

int32_t snes_rewind_overlay_image(uint32_t** pixels, int32_t* width, int32_t* height) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // Redrawn on each call into a static buffer, so the returned pointer stays usable but its
    // contents change with the next call.
    draw_strip();
    if (pixels) *pixels = s_strip;
    if (width) *width = REWIND_STRIP_W;
    if (height) *height = REWIND_STRIP_H;
    return 1;
}

int32_t snes_rewind_depth(void) {
    return s_depth;
}
int32_t snes_rewind_interval(void) {
    return s_interval;
}
int32_t snes_rewind_count(void) {
    return s_count;
}
int32_t snes_rewind_selected_age(void) {
    return s_sel;
}
