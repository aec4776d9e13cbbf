// The machine state dump: one labelled set of files describing the machine at the end of a frame
// (the picture, the memories, the PPU registers and DMA channels, the frame's PPU write and DMA
// logs, the SuperFX job log, the APU port events and a summary), for comparisons with other
// emulators or earlier builds.
#pragma once

#include <cstdint>

// Width of the picture in the dump: the console's 256 visible columns.
constexpr int32_t STATE_DUMP_FB_WIDTH = 256;

// ---- state_dump.cpp ----------------------------------------------------------------------
// Writes "<dir>/<label><suffix>" (or "<label><suffix>" for a null or empty folder) for each
// file of the set. `fb` may be null; `fb_x` is the column where the 256 visible pixels of a row
// begin and `fb_pitch_bytes` the distance between rows. A label that is empty or holds '/', '\'
// or ".." is refused and nothing is written. Each file is written under a temporary name and
// renamed into place when whole; the first that cannot be written is reported with the system's
// reason and the dump stops there, leaving no cut file. 0 when every file was written, -1
// otherwise.
int32_t snes_state_dump(const char* dir, const char* label, const uint32_t* fb, int32_t fb_pitch_bytes,
                        int32_t fb_x, int32_t fb_height, uint32_t frame);
