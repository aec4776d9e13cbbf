// Shared between the PPU's own sources only: the raster recorder's entry points that the ports
// call, and the write-log line tag that the line renderer sets.
#pragma once

#include <cstdint>

struct Ppu;

// ---- ppu.cpp ----------------------------------------------------------------------------
// The machine facts of the installed PpuMachineView.
// True when `ppu` is the machine's own PPU.
bool ppu_is_machine_ppu(const Ppu* ppu);
// The machine's PPU, null without a machine.
Ppu* ppu_machine_ppu();
// The machine's current beam line, 0 without a machine.
uint16_t ppu_machine_line();
// The emulated frame counter.
uint32_t ppu_machine_frame();
// The last value the machine wrote to HDMAEN ($420C).
uint8_t ppu_machine_last_hdmaen();
// Tells the display observer, when one is installed, that a field boundary was reached.
void ppu_notify_display_observer_boundary();

// ---- ppu_write_log.cpp ------------------------------------------------------------------
// At the start of each rendered line: writes from now on are tagged with line + 1.
void ppu_wlog_set_line(int line);

// ---- ppu_raster.cpp ---------------------------------------------------------------------
// The data ports whose place the capture follows.
enum RasterPort : uint8_t { RASTER_PORT_VRAM, RASTER_PORT_CGRAM, RASTER_PORT_OAM };
// A word stored through the OAM data port (0x8000 + word, or 0x8100 + high-table byte), which
// has stepped past it: the capture records the store with the port's new place.
void raster_record_oam(Ppu* ppu, uint16_t index, uint16_t value);
// VRAM word writes (word address) and CGRAM writes (0x8000 + index) of the machine's PPU.
// A word stored through a data port; with `port`, the capture also notes where that port stands
// now (the store has stepped it).
void raster_record_memory(Ppu* ppu, uint16_t address, uint16_t word, bool port);
// The CPU moved a data port: the capture notes where it stands.
void raster_record_port(Ppu* ppu, RasterPort port);
