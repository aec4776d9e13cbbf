// The beam frame driver: runs the interpreted guest up to the start of vertical blank with the
// machine's beam exactly in step, delivering NMI, timer and coprocessor IRQs when the beam
// reaches them, and later draws the frame by replaying the raster capture line by line with
// HDMA.
#pragma once

#include <cstdint>

struct Ppu;
struct RtlGameInfo;

extern "C" {

// Called after each drawn line.
typedef void (*BeamLineObserver)(Ppu* ppu, int line, void* user);

// ---- beam_frame_driver.cpp ---------------------------------------------------------------
void snes_beam_frame_driver_run_frame(void);
// The next frame boots again; a WAI halt is forgotten.
void snes_beam_frame_driver_reset(void);
void snes_beam_frame_driver_draw_ppu_frame(void);
void snes_beam_frame_driver_draw_ppu_frame_observed(BeamLineObserver observer, void* user);
// Vertical scroll writes of the backgrounds in `vofs_mask` (bit 0 BG1 .. bit 3 BG4) that a
// line's HDMA makes take effect one line later.
void snes_beam_frame_driver_draw_ppu_frame_observed_deferred_vofs(BeamLineObserver observer, void* user,
                                                                  uint32_t vofs_mask);
// The same, and horizontal scroll writes of the backgrounds in `hofs_mask` whose vertical write
// is held back too.
void snes_beam_frame_driver_draw_ppu_frame_observed_deferred_scroll(BeamLineObserver observer, void* user,
                                                                    uint32_t vofs_mask, uint32_t hofs_mask);
// While a line is drawn by a deferred draw: the backgrounds whose horizontal write was held.
uint32_t snes_beam_frame_driver_observed_deferred_hofs_mask(void);
// The driver's own record: the title (kept when null or empty), its frame and draw functions,
// "save" as slot prefix, its reset as soft reset, and a reset that restarts the guest.
const RtlGameInfo* snes_beam_frame_driver_game_info(const char* title);

}  // extern "C"
