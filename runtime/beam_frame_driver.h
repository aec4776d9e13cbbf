// The beam frame driver: runs the interpreted guest up to the start of vertical blank with the
// machine's beam exactly in step, delivering NMI, timer and coprocessor IRQs when the beam
// reaches them, and later draws the frame by replaying the raster capture line by line with
// HDMA.
#pragma once

#include <cstdint>

struct Ppu;
struct PpuRasterMachineHalf;
struct RtlGameInfo;

extern "C" {

// Called after each drawn line.
typedef void (*BeamLineObserver)(Ppu* ppu, int line, void* user);

// ---- beam_frame_driver.cpp ---------------------------------------------------------------
void snes_beam_frame_driver_run_frame(void);
// The next frame boots again; a WAI halt is forgotten.
void snes_beam_frame_driver_reset(void);
// Where the guest goes on at the next frame (24-bit), 0 before the first frame has booted it.
uint32_t snes_beam_frame_driver_resume_pc(void);
// Whether the guest sits in WAI until an interrupt line rises.
bool snes_beam_frame_driver_wai_halted(void);
// Puts the driver where a snapshot left it: the PC is masked to 24 bits, and 0 means the next
// frame boots (a WAI halt is then forgotten too).
void snes_beam_frame_driver_set_resume_state(uint32_t resume_pc, bool wai_halted);
// Whether `info`'s frame slot is this driver's (its own record or a copy of it) or the adopted
// frame function.
bool snes_beam_frame_driver_runs(const RtlGameInfo* info);
// A game's own frame function that hands every frame to this driver: a record whose frame slot
// it is counts as this driver's, so snapshots carry the driver's resume state. One at a time;
// null forgets it.
void snes_beam_frame_driver_adopt_frame(void (*run_frame)(void));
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
// The machine's half of the raster replay: work RAM and the DMA record kept per field at the
// frame wrap and put in place while the field is drawn. The machine installs it into the PPU.
const PpuRasterMachineHalf* snes_beam_frame_driver_raster_half(void);
// A byte stored through WMDATA ($2180). While a replay draws from a field's copy of work RAM,
// the HDMA that writes the port during the draw is the console's own transfer of that field, so
// the byte also goes to the live work RAM held aside, which the replay puts back at its end.
void snes_beam_frame_driver_wmdata_written(uint32_t offset, uint8_t value);
// The driver's own record: the title (kept when null or empty), its frame and draw functions,
// "save" as slot prefix, its reset as soft reset, a reset that restarts the guest, and the
// execution-state record as its extra state, so that a load resumes where the save stood.
const RtlGameInfo* snes_beam_frame_driver_game_info(const char* title);

}  // extern "C"
