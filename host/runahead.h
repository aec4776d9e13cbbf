// Run-ahead: after each real frame the machine is saved in memory, one to four more frames run
// hidden with the same input, the last one's picture is shown, and the saved state comes back,
// so the player sees a reaction to the input that many frames early. Hidden frames make no
// audio, skip the APU's frame catch-up and the mod tick (the runtime's speculative mode), and
// only the last one draws its picture. Off during netplay, which rolls back on its own.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t RUNAHEAD_MAX_FRAMES = 4;
// Consecutive frames on which the game says it cannot rewind before run-ahead gives up.
constexpr int32_t RUNAHEAD_UNREWINDABLE_LIMIT = 120;

// Phase 0: the real frame ran and will not be shown; phase 1: the frame to show is ready.
typedef void (*SnesRunaheadCapture)(void* context, int32_t phase);

// ---- runahead.cpp -----------------------------------------------------------------------
// Clamps to 0..4; a change prints "[runahead] %d frame(s)%s" (" (off)" for 0).
void snes_runahead_set_frames(int32_t n);
// PELLORY_RUNAHEAD, when set and not empty, applied as above.
void snes_runahead_configure(void);
int32_t snes_runahead_frames(void);
// Frames above 0, a machine exists and netplay is off.
bool snes_runahead_active(void);
void snes_runahead_set_capture(SnesRunaheadCapture capture, void* context);
// 1 when this call ran the frame and the picture to show was captured; 0 when run-ahead does
// not apply and the caller runs the frame itself.
int32_t snes_runahead_run_frame(uint32_t input);
// Frees the snapshot buffer; the frame setting and the capture stay.
void snes_runahead_shutdown(void);
// Gives the core snes_runahead_active as its run-ahead query.
void snes_runahead_install_core_hooks(void);

// Whether the PPU draws the frames that run next: off leaves the bound picture as it is.
void snes_runahead_set_skip_render(bool skip);
bool snes_runahead_skip_render(void);

// The host's capture callback; `frame_counter` points at the host's uint32_t count of simulated
// frames (the frame being shown is one more). Phase 0 lets the game do its per-frame PPU work for
// the hidden real frame; phase 1 prepares the picture and calls the descriptor's frame hooks.
void RunaheadCapture(void* frame_counter, int32_t phase);

// ---- runahead.cpp: test seams -------------------------------------------------------------
// Frames 0, no capture, no warning given, the buffer freed.
void snes_runahead_reset(void);
size_t snes_runahead_buffer_capacity(void);
