// Frame dumps ("--framedump <dir>"): for every emulated frame in a chosen range, a JSON record
// with the CRC-32 of work RAM and a raw copy of work RAM; with PELLORY_FRAMEDUMP_PIXELS=1 also the
// presented picture as a BMP file, and with PELLORY_FRAMEDUMP_VIDEO=1 as well the PPU's VRAM,
// CGRAM and main registers. PELLORY_FRAMEDUMP_START and _END bound the range.
#pragma once

#include <cstdint>

struct Ppu;

constexpr int FRAMEDUMP_DIR_BYTES = 512;

// ---- framedump.cpp ---------------------------------------------------------------------------
extern int32_t g_framedump_pixels;
extern uint32_t g_framedump_start;
extern uint32_t g_framedump_end;
extern char g_framedump_dir[FRAMEDUMP_DIR_BYTES];

// Reads the switches, creates the folder (its parent must exist) and installs the runtime's
// per-frame hook. A folder that cannot be made or written, or whose path does not fit, is
// reported once and leaves frame dumps off. Files are written whole or not at all (a temporary
// name renamed into place); the first that cannot be written is reported and frame dumps stop.
// Either way the run is marked as failed (host_outputs.h).
void FrameDump_Init(const char* dir);
// Switches frame dumps off and takes the hook out.
void FrameDump_Shutdown(void);
// The runtime's hook: after each game frame, with its number and the 128 KiB work RAM.
void framedump_callback(uint32_t frame, const uint8_t* wram);
// With every presented frame (0x00RRGGBB rows `pitch_bytes` apart).
void FrameDump_Present(uint32_t frame, const uint32_t* pixels, uint32_t pitch_bytes, uint32_t width,
                       uint32_t height);
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu);
