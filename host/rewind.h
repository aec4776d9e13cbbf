// Rewind: a ring of recent machine snapshots taken every few frames, each with a small picture
// of its frame, shown on a filmstrip where the player steps back and resumes from the chosen
// one. The host takes snapshots after simulated frames and offers it the PPU's pictures; the
// filmstrip loop shows snes_rewind_overlay_image over the paused picture. Off during netplay.
// Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t REWIND_THUMB_W = 128;
constexpr int32_t REWIND_THUMB_H = 112;
constexpr int32_t REWIND_STRIP_W = 512;
constexpr int32_t REWIND_STRIP_H = 176;
constexpr int32_t REWIND_DEFAULT_DEPTH = 60;
constexpr int32_t REWIND_DEFAULT_INTERVAL = 6;

// ---- rewind.cpp ---------------------------------------------------------------------------
// The host's [Rewind] settings; depth and interval are taken only when above 0.
void snes_rewind_set_defaults(int32_t enabled, int32_t depth, int32_t interval);
// Builds the ring once until the next shutdown, from PELLORY_REWIND, PELLORY_REWIND_DEPTH
// (4..240) and PELLORY_REWIND_INTERVAL (1..60) over the host's settings.
void snes_rewind_configure(void);
// Frees the ring; the next configure starts afresh.
void snes_rewind_shutdown(void);
int32_t snes_rewind_enabled(void);
// After every simulated frame: a snapshot every interval frames.
void snes_rewind_note_frame(void);
// The PPU's picture after each simulated frame (tight rows of `width` pixels).
void snes_rewind_note_framebuffer(const uint32_t* pixels, int32_t width, int32_t height);
// Opens the filmstrip when at least two snapshots exist; 1 when it opened.
int32_t snes_rewind_open(void);
int32_t snes_rewind_is_open(void);
// Negative goes back in time (age + 1), anything else forward; the new age (0 when closed).
int32_t snes_rewind_step(int32_t direction);
float snes_rewind_selected_seconds(void);
// Loads the selected snapshot and drops the newer ones; a refused snapshot leaves the game and
// the ring as they were. Closes the filmstrip either way.
void snes_rewind_commit(void);
void snes_rewind_close(void);
// The state generation the last successful commit left (0 for none since configure): the host
// restarts rewind on a new generation, but not on the one its own commit made.
uint64_t snes_rewind_commit_generation(void);
// The 512 × 176 filmstrip while open (1), else null, 0, 0 (0). Any output may be null.
int32_t snes_rewind_overlay_image(uint32_t** pixels, int32_t* width, int32_t* height);

// ---- rewind.cpp: inspection for the host and its tests --------------------------------------
int32_t snes_rewind_depth(void);
int32_t snes_rewind_interval(void);
int32_t snes_rewind_count(void);
int32_t snes_rewind_selected_age(void);
// The "-S.TS" label of an age at the current interval, as the filmstrip writes it.
void snes_rewind_time_label(int32_t age, char* out, int32_t capacity);
