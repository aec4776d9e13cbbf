// The DSP-1: a signal processor that the game talks to through a data and a status register.
// The cartridge maps the two registers on DSP-1 boards and routes them here.
#pragma once

#include <cstdint>

struct Dsp1;
struct SnapshotStream;

// ---- dsp1.cpp ---------------------------------------------------------------------------
// A new record; null when it cannot be created.
Dsp1* dsp1_create(void);
void dsp1_destroy(Dsp1* dsp1);
void dsp1_reset(Dsp1* dsp1);
// Looks for the firmware dump (a null path searches no ROM folder); 1 when it was loaded.
int dsp1_load_firmware(Dsp1* dsp1, const char* rom_path);
// Runs the chip up to that master-clock time.
void dsp1_sync(Dsp1* dsp1, uint64_t master_clock);
// Register 0 is the data register, 1 the status register.
uint8_t dsp1_read(Dsp1* dsp1, uint8_t reg);
void dsp1_write(Dsp1* dsp1, uint8_t reg, uint8_t value);
void dsp1_saveload(Dsp1* dsp1, SnapshotStream* stream);
