// The in-game variant selector: a small overlay, shown while the running variant's watched work
// RAM byte holds its value, that browses the variants of its group and the three save profiles
// and records a switch request for the game code to take. While it shows it keeps the buttons it
// uses from the game. Runs on the emulation thread between frames; there is no lock.
#pragma once

#include <cstdint>

#include "content/content_variant.h"

// ---- variant_select.cpp -----------------------------------------------------------------------
// Rebuilds the group, puts the highlight on the active variant and profile, drops any waiting
// request and the taken buttons; the active profile.
int snes_variant_selector_sync(void);
int snes_variant_selector_visible(void);
int snes_variant_selector_highlight_index(void);
int snes_variant_selector_highlight_profile(void);
// The frame's step: the pad word the game gets (bits above 11 pass through). `wram` may be null.
uint32_t snes_variant_selector_filter_input(uint32_t pad, const uint8_t* wram);
// 1 when a request was waiting; hands it over once.
int snes_variant_selector_take_switch(SnesVariant** out_variant, int* out_profile);
// Paints the overlay into a finished frame of 0xAARRGGBB pixels.
void snes_variant_selector_draw(uint32_t* pixels, int32_t pitch_bytes, int32_t width, int32_t height);
// Back to the state at start.
void snes_variant_selector_reset(void);
