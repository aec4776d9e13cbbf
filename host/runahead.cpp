/*
 * Runs one real frame, saves the machine, simulates s_frames more with the same input, shows the
 * last of them and loads the save back. snes_runahead_run_frame drives this and calls the
 * registered capture callback around it: phase 0 after the real frame, phase 1 when the picture is
 * ready. Intermediate frames run with the PPU's output pointer taken away so they draw nothing.
 * Where a snapshot cannot be made, the real frame itself is shown. RunaheadCapture is the host's
 * callback, and it turns the phases into the game's frame hooks.
 */
#include "host/runahead.h"

#include <cstdio>
#include <cstdlib>

#include "core/rtl_services.h"
#include "host/host_main.h"
#include "host/present.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snes.h"

static int32_t s_frames = 0;
static SnesRunaheadCapture s_capture = nullptr;
static void* s_capture_ctx = nullptr;
// The snapshot buffer, owned here. It grows when the needed bound exceeds s_cap and does not
// shrink before shutdown.
static uint8_t* s_blob = nullptr;
static size_t s_cap = 0;
static bool s_warned = false;
static int32_t s_unrewindable = 0;
// The PPU's bound picture while drawing is skipped.
static bool s_skip_render = false;
static uint32_t* s_skipped_pixels = nullptr;

void snes_runahead_set_frames(int32_t n) {
    if (n < 0) n = 0;
    if (n > RUNAHEAD_MAX_FRAMES) n = RUNAHEAD_MAX_FRAMES;
    if (n == s_frames) return;
    s_frames = n;
    std::printf("[runahead] %d frame(s)%s\n", n, n > 0 ? "" : " (off)");
    std::fflush(stdout);
}

void snes_runahead_configure(void) {
    const char* value = platform_env_get("PELLORY_RUNAHEAD");
    // An unset or empty variable leaves the current setting alone, while text without digits reads
    // as 0 and turns run-ahead off.
    if (!value || !value[0]) return;
    snes_runahead_set_frames(static_cast<int32_t>(std::strtol(value, nullptr, 10)));
}

int32_t snes_runahead_frames(void) {
    return s_frames;
}

bool snes_runahead_active(void) {
    return s_frames > 0 && g_snes && !rtl_netplay_active();
}

void snes_runahead_set_capture(SnesRunaheadCapture capture, void* context) {
    s_capture = capture;
    s_capture_ctx = context;
}

void snes_runahead_set_skip_render(bool skip) {
    // Repeating the current setting must do nothing: a second skip would save the already null
    // pointer over the real one and lose the picture binding.
    if (skip == s_skip_render || !g_ppu) return;
    // The renderers draw nothing while no picture is bound; the binding comes back unchanged.
    if (skip) {
        s_skipped_pixels = g_ppu->host.out_pixels;
        g_ppu->host.out_pixels = nullptr;
    } else {
        g_ppu->host.out_pixels = s_skipped_pixels;
        s_skipped_pixels = nullptr;
    }
    s_skip_render = skip;
}

bool snes_runahead_skip_render(void) {
    return s_skip_render;
}

static void warn_once(const char* message) {
    // One flag covers all messages given through here, so after the first of them the others stay
    // silent until a reset.
    if (s_warned) return;
    s_warned = true;
    platform_diag(nullptr, "%s", message);
}

// Disabling is said every time it happens: it changes what the player gets.
static void disable(void) {
    s_frames = 0;
}

int32_t snes_runahead_run_frame(uint32_t input) {
    if (s_frames <= 0 || !g_snes || rtl_netplay_active()) return 0;
    // Checked before the real frame runs, so returning 0 leaves that frame for the caller to run.
    if (!s_capture) {
        warn_once("[runahead] host provided no frame capture; disabling run-ahead\n");
        disable();
        return 0;
    }
    // From here on the frame has been simulated, so every exit returns 1; a 0 would make the
    // caller run it twice.
    RtlRunFrame(input);

    const RtlGameInfo* game = g_rtl_game_info;
    if (game && game->rollback_extra_bound && game->rollback_extra_bound() == 0) {
        // Counts consecutive frames and disables on the 120th, when the counter exceeds 119. Until
        // then, and on that frame too, the real frame is shown as it is.
        if (++s_unrewindable > RUNAHEAD_UNREWINDABLE_LIMIT - 1) {
            platform_diag(nullptr,
                          "[runahead] this build cannot rewind the game's execution position; disabling "
                          "run-ahead\n");
            disable();
        }
        s_capture(s_capture_ctx, 1);
        return 1;
    }
    s_unrewindable = 0;

    // Asked again each frame, because the bound may outgrow the buffer.
    const size_t bound = RtlRollbackSnapshotBound();
    if (bound > s_cap) {
        uint8_t* grown = bound ? static_cast<uint8_t*>(std::realloc(s_blob, bound)) : nullptr;
        if (!grown) {
            // A failed realloc leaves the old block allocated, so s_blob and s_cap stay untouched
            // and remain a matching pair.
            warn_once("[runahead] no snapshot buffer; running normally\n");
            s_capture(s_capture_ctx, 1);
            return 1;
        }
        s_blob = grown;
        s_cap = bound;
        platform_diag(nullptr, "[runahead] snapshot buffer is %zu bytes\n", s_cap);
    } else if (bound == 0) {
        warn_once("[runahead] no snapshot buffer; running normally\n");
        s_capture(s_capture_ctx, 1);
        return 1;
    }

    // Comes before the save, so whatever the callback changes in the machine for the real frame is
    // part of the state that returns.
    s_capture(s_capture_ctx, 0);
    const size_t size = RtlRollbackSaveToMemory(s_blob, s_cap);
    if (size == 0) {
        s_capture(s_capture_ctx, 1);
        return 1;
    }

    // These are put back by hand below, apart from the snapshot load. The audio cursor marks where
    // the real frame's sound ended.
    const bool skip_before = s_skip_render;
    const int frame_counter = snes_frame_counter;
    const uint32_t audio_cursor = RtlAudioProducerCursor();
    RtlSetSpeculativeFrame(1);
    const int32_t frames = s_frames;
    for (int32_t i = 1; i <= frames; i++) {
        // With three frames, the first two are skipped and the third draws.
        snes_runahead_set_skip_render(i < frames);
        RtlRunFrame(input);
    }
    snes_runahead_set_skip_render(skip_before);
    // The picture is captured while the machine is still in the future state and speculative mode
    // is on; after the load below that state is gone.
    s_capture(s_capture_ctx, 1);
    RtlSetSpeculativeFrame(0);
    RtlAudioRewindProducer(audio_cursor);

    // On failure the guest stays ahead by the hidden frames. Run-ahead is switched off so this
    // cannot add up, and the call still returns 1 because a picture was captured.
    if (!RtlRollbackLoadFromMemory(s_blob, size)) {
        platform_diag(nullptr,
                      "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra "
                      "frame(s))\n",
                      frames);
        disable();
    }
    snes_frame_counter = frame_counter;
    snes_runahead_set_skip_render(skip_before);
    return 1;
}

void snes_runahead_shutdown(void) {
    std::free(s_blob);
    s_blob = nullptr;
    s_cap = 0;
}

void snes_runahead_install_core_hooks(void) {
    rtl_services_set_runahead(snes_runahead_active);
}

void RunaheadCapture(void* frame_counter, int32_t phase) {
    const RtlGameInfo* game = g_rtl_game_info;
    if (phase == 0) {
        if (game && game->draw_ppu_frame) game->draw_ppu_frame();
        return;
    }
    // The frame shown is one past the host's count: a count of 41 gives 42, and a null counter
    // gives 1.
    const uint32_t n = (frame_counter ? *static_cast<const uint32_t*>(frame_counter) : 0) + 1;
    PreparePpuFrame();
    if (g_game && g_game->after_frame) g_game->after_frame(n);
    if (game && game->draw_ppu_frame) game->draw_ppu_frame();
    if (g_game && g_game->frame_pixels) g_game->frame_pixels(g_my_pixels, n);
}

void snes_runahead_reset(void) {
    // Goes first, so the PPU gets its picture binding back before the rest of the state is
    // cleared.
    snes_runahead_set_skip_render(false);
    snes_runahead_shutdown();
    s_frames = 0;
    s_capture = nullptr;
    s_capture_ctx = nullptr;
    s_warned = false;
    s_unrewindable = 0;
}

size_t snes_runahead_buffer_capacity(void) {
    return s_cap;
}
