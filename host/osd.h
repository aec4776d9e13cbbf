// The on-screen display: a status line (the measured frame rate and a turbo marker), short-lived
// toasts, and a vertical volume bar while the volume changes. It keeps its own state, renders
// small 0xAARRGGBB images that the presentation blends over the frame, and tells the host when
// a presentation is needed only to show or erase an overlay while the game stands still.
// Main thread only.
#pragma once

#include <cstdint>

struct SDL_Renderer;

// Size of the volume bar image.
constexpr int OSD_VOLUME_W = 60;
constexpr int OSD_VOLUME_H = 160;
// Characters in a row of the text box. The box is composed at half its size from column 2 of the
// console's 256-column picture (or at its size from column 4 of the doubled picture): 8 columns a
// character and 4 for the box's edges leave room for 31; a longer row would pass the picture's
// right edge, so a longer line goes on in the next row.
constexpr int OSD_ROW_CHARS = 31;
// The longest notice in bytes; a longer one is cut before the first character that does not fit.
constexpr int OSD_NOTICE_CHARS = 95;

// ---- osd.cpp: status line ---------------------------------------------------------------------
// Each answers the state after the call.
int32_t snes_osd_toggle_fps(void);
int32_t snes_osd_set_fps_visible(int32_t visible);
int32_t snes_osd_fps_visible(void);
int32_t snes_osd_set_turbo(int32_t on);
int32_t snes_osd_turbo(void);
// "Paused" on the status line while the game stands still.
int32_t snes_osd_set_paused(int32_t on);
// A line that stays on the status line until replaced or cleared (null or empty), after its other
// parts: what the game waits for while it stands still ("Waiting for the host at ...").
// OSD_NOTICE_CHARS at most.
void snes_osd_set_notice(const char* text);
// Once per simulated frame, so the meter shows the simulation rate.
void snes_osd_note_frame(void);
// Frames per second over the last 64 frames: their count over the time from the frame before
// them to the last (fewer while the meter fills); 0 before two frames were noted.
float snes_osd_fps(void);

// ---- osd.cpp: toasts and the volume bar -------------------------------------------------------
// Shows `text` (63 bytes at most, cut before a character that does not fit whole) for
// `duration_ms` (2,000 when 0 or less); a null or empty text changes nothing.
void snes_osd_push(const char* text, int32_t duration_ms);
// "Slot %d saved" / "loaded" / "empty" / "save failed" / "load failed" for 2,000 ms, the number
// as given.
void snes_osd_push_slot_saved(int32_t slot);
void snes_osd_push_slot_loaded(int32_t slot);
void snes_osd_push_slot_empty(int32_t slot);
void snes_osd_push_slot_save_failed(int32_t slot);
void snes_osd_push_slot_load_failed(int32_t slot);
// Shows the volume bar at `percent` (clamped to 0..100) for 1,500 ms.
void snes_osd_note_volume(int32_t percent);

// ---- osd.cpp: coprocessor messages --------------------------------------------------------------
// Shows a coprocessor's message as a toast for 8,000 ms: its first sentence when that fits the
// toast, else as much as fits (the whole text went to standard error already).
void snes_osd_show_chip_message(const char* message);
// Makes the above the DSP-1's hook for the message it gives when its command emulation stops.
void snes_osd_install_dsp1_message_hook(void);

// ---- osd.cpp: images and presentation ---------------------------------------------------------
// The current images: 1 with the pixels and size, or 0 with null, 0, 0 when there is nothing to
// show. Any output pointer may be null. The pixels stay valid until the next OSD call.
// The text box holds the status line, then the toast, each in as many rows as it needs: a line
// longer than OSD_ROW_CHARS characters breaks at the last blank that leaves the row no longer (the
// blanks there are not drawn), or inside a word longer than a row, between two characters but
// not between two dots, so a "..." that marks a cut stays on one row. Each UTF-8 character takes
// one glyph; one outside the font is drawn as one '?'.
int32_t snes_osd_volume_image(uint32_t** pixels, int32_t* width, int32_t* height);
int32_t snes_osd_image(uint32_t** pixels, int32_t* width, int32_t* height);
// Whether a presentation is needed to show an overlay or to erase one that just went.
int32_t snes_osd_needs_present(void);
// Whether the display differs from what was last drawn: a new or expired toast, a new status
// text, a volume bar shown, changed or gone. While the game stands still the host presents only
// for these.
int32_t snes_osd_changed(void);
// The host presented: the erase is done.
void snes_osd_present_done(void);
// Draws the text box with the SDL renderer at (8, 8); nothing for null.
void snes_osd_draw_sdl(SDL_Renderer* renderer);

// ---- osd.cpp: test seams ----------------------------------------------------------------------
// Replaces the millisecond ticks and the nanosecond performance counter (null: the system's).
void snes_osd_set_time_source(uint32_t (*ticks_ms)(void), uint64_t (*counter_ns)(void));
// Back to the state at process start; the SDL texture is released (call it while its renderer
// lives).
void snes_osd_reset(void);
// The toast shown now (its expiry is checked when the display is next drawn); "" when none.
const char* snes_osd_message(void);
// The status line shown now; "" when none.
const char* snes_osd_status(void);
