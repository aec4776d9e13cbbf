/*
 * Softens sudden jumps in a stream of 32-bit frames by blending a jumping frame with the one shown
 * before it. Each apply call averages the frame, compares that with the previous input to spot
 * flashes and with the previous output to decide on blending, and rewrites the caller's pixels in
 * place. The guard carries both averages, the last output and the flash window between calls, so
 * frames must arrive in display order.
 */
#include "host/flash_guard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultLimit = 12;
constexpr int kFlashWindowFrames = 44;

inline uint32_t* row(uint32_t* pixels, size_t stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * stride);
}

// Average of colour bytes 0, 1 and 2 over every fourth pixel of every second row: one pixel in
// eight is enough to see a flash and keeps the pass cheap on every frame.
void frame_average(uint32_t* pixels, int width, int height, size_t stride, int out[3]) {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
    for (int y = 0; y < height; y += 2) {
        const uint32_t* r = row(pixels, stride, y);
        for (int x = 0; x < width; x += 4) {
            const uint32_t p = r[x];
            sum[0] += p & 0xFF;
            sum[1] += (p >> 8) & 0xFF;
            sum[2] += (p >> 16) & 0xFF;
            n++;
        }
    }
    if (n == 0) n = 1;
    for (int c = 0; c < 3; c++) out[c] = static_cast<int>(sum[c] / n);
}

void copy_into_shown(VantrelFlashGuard* g, uint32_t* pixels, size_t stride) {
    // `shown` has no padding between rows while the caller's rows may, hence a copy per row with
    // the guard's current width and height.
    for (int y = 0; y < g->height; y++)
        std::memcpy(g->shown + static_cast<size_t>(y) * g->width, row(pixels, stride, y),
                    static_cast<size_t>(g->width) * 4);
}

void forget_history(VantrelFlashGuard* g) {
    // Clearing this makes the next frame pass unchanged and refill both averages; the limit, the
    // buffer and the counters stay.
    g->hasPrevious = 0;
    g->limitedInRow = 0;
    g->lastDirection = 0;
    g->window = 0;
}

}  // namespace

VantrelFlashGuard* vantrel_flash_guard_create(void) {
    auto* g = static_cast<VantrelFlashGuard*>(std::calloc(1, sizeof(VantrelFlashGuard)));
    if (g) g->limit = kDefaultLimit;
    return g;
}

void vantrel_flash_guard_destroy(VantrelFlashGuard* guard) {
    if (!guard) return;
    std::free(guard->shown);
    std::free(guard);
}

void vantrel_flash_guard_set_limit(VantrelFlashGuard* guard, int limit) {
    // 0 turns the guard off; averages differ by at most 255, so 255 never limits.
    if (guard) guard->limit = std::clamp(limit, 0, 255);
}

int vantrel_flash_guard_get_limit(const VantrelFlashGuard* guard) {
    return guard ? guard->limit : 0;
}

void vantrel_flash_guard_reset(VantrelFlashGuard* guard) {
    if (guard) forget_history(guard);
}

int vantrel_flash_guard_apply(VantrelFlashGuard* g, uint32_t* pixels, int width, int height, size_t stride) {
    if (!g || !pixels || width <= 0 || height <= 0 || stride < static_cast<size_t>(width) * 4 ||
        g->limit == 0)
        return 0;
    if (width != g->width || height != g->height || !g->shown) {
        const size_t need = static_cast<size_t>(width) * height;
        if (g->capacity < need) {
            // Size and capacity change only after this succeeds, as a failed realloc leaves the
            // old block in place.
            auto* grown = static_cast<uint32_t*>(std::realloc(g->shown, need * sizeof(uint32_t)));
            if (!grown) return 0;
            g->shown = grown;
            g->capacity = need;
        }
        g->width = width;
        g->height = height;
        forget_history(g);
    }
    g->framesProcessed++;
    int a[3];
    frame_average(pixels, width, height, stride, a);

    if (!g->hasPrevious) {
        if (g->window > 0) g->window--;
        std::memcpy(g->inputAverage, a, sizeof a);
        copy_into_shown(g, pixels, stride);
        g->hasPrevious = 1;
        g->limitedInRow = 0;
        std::memcpy(g->shownAverage, a, sizeof a);
        return 0;
    }

    // A flash is a reversal of a large change against the previous input frame; a reversal
    // within an open window reopens it without counting another flash.
    int d[3], h = 0;
    for (int c = 0; c < 3; c++) {
        // Measured on the input, not on the blended output, so that limiting does not hide the
        // reversals.
        d[c] = a[c] - g->inputAverage[c];
        h = std::max(h, std::abs(d[c]));
    }
    const int sum = d[0] + d[1] + d[2];
    g->maxDelta = std::max(g->maxDelta, static_cast<uint32_t>(h));
    // Opposite channel changes that cancel out, such as +20 and -20, have no direction and count
    // as quiet.
    if (sum == 0 || h < g->limit) {
        if (g->window > 0) g->window--;
    } else {
        const int direction = sum > 0 ? 1 : -1;
        if (g->lastDirection != 0 && g->lastDirection != direction) {
            if (g->window == 0) g->flashes++;
            g->window = kFlashWindowFrames;
        } else if (g->window > 0) {
            g->window--;
        }
        g->lastDirection = direction;
    }
    std::memcpy(g->inputAverage, a, sizeof a);

    int t = 0;
    for (int c = 0; c < 3; c++) t = std::max(t, std::abs(a[c] - g->shownAverage[c]));
    // Outside a window limiting stops after two frames in a row, so a lasting scene change gets
    // through on the third; an open window keeps limiting.
    if (t > g->limit && (g->limitedInRow < 2 || g->window > 0)) {
        // With limit 12, a jump from 0 to 48 gives factor 64 and shows 12; the next frame has t =
        // 36, factor 85 and shows 23.
        const int factor = std::clamp(g->limit * 256 / t, 1, 255);
        for (int y = 0; y < height; y++) {
            uint32_t* p = row(pixels, stride, y);
            uint32_t* s = g->shown + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; x++) {
                const uint32_t cur = p[x], old = s[x];
                uint32_t out = cur & 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int sc = static_cast<int>((old >> shift) & 0xFF);
                    const int cc = static_cast<int>((cur >> shift) & 0xFF);
                    // A factor below 256 keeps the result between the old and new byte, so nothing
                    // carries into the next channel.
                    out |= static_cast<uint32_t>(sc + (((cc - sc) * factor) >> 8)) << shift;
                }
                p[x] = out;
                s[x] = out;
            }
        }
        // Averages the blended pixels, as the next frame is compared with what was shown.
        frame_average(pixels, width, height, stride, g->shownAverage);
        g->limitedInRow++;
        g->framesLimited++;
        return 1;
    }
    g->limitedInRow = 0;
    copy_into_shown(g, pixels, stride);
    std::memcpy(g->shownAverage, a, sizeof a);
    return 0;
}

void vantrel_flash_guard_get_stats(const VantrelFlashGuard* guard, VantrelFlashGuardStats* stats) {
    if (!stats) return;
    // Cleared first, so a null guard reports zeros.
    std::memset(stats, 0, sizeof *stats);
    if (!guard) return;
    stats->framesProcessed = guard->framesProcessed;
    stats->framesLimited = guard->framesLimited;
    stats->flashes = guard->flashes;
    stats->maxDelta = guard->maxDelta;
    stats->windowOpen = guard->window > 0 ? 1 : 0;
}
