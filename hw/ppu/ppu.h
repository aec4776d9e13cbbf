// The picture processing unit: its record and the verbs the machine calls.
#pragma once

#include <cstdint>

struct SnapshotStream;

struct Ppu {
    // Register block, 64 bytes, saved raw in the "PPU0" chunk.
    uint8_t reg_block[64];
    // Memories, in chunk order.
    uint16_t cgram[256];
    uint16_t oam[256];
    uint8_t oam_hi[32];
    uint16_t vram[32768];
    // Port latches (not in the chunk).
    uint16_t vram_addr;  // VRAM word address
};

// Process-wide: the machine's PPU, and the source tag of the register write in progress
// (0 CPU, 1 general DMA, 2 HDMA, 3 raster replay).
extern Ppu* g_ppu;
extern uint8_t g_ppu_wlog_src;

// ---- ppu.cpp: life cycle, ports and the "PPU0" chunk ------------------------------------
Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_saveload(Ppu* ppu, SnapshotStream* stream);
uint8_t ppu_read(Ppu* ppu, uint8_t reg);
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value);
void ppu_wlog_note_reg(uint16_t reg_address, uint8_t value);

// ---- ppu.cpp: raster capture, told by the machine's beam --------------------------------
void ppu_rasterReset();
void ppu_rasterFieldBoundary();
void ppu_rasterCaptureHdmaSources();
void ppu_rasterRecord(uint16_t reg_address, uint16_t line, uint16_t value);
