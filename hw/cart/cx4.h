// The CX4: a coprocessor with data RAM at $6000-$6BFF and registers at $7F40-$7FEF (with
// mirrors) that can take over the reset and interrupt vectors while it holds the bus.
#pragma once

#include <cstdint>

struct Cx4;
struct SnapshotStream;

// ---- cx4.cpp ----------------------------------------------------------------------------
// A new record over the cartridge's ROM and SRAM; null when it cannot be created.
Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void cx4_destroy(Cx4* cx4);
void cx4_reset(Cx4* cx4);
// Builds the data ROM and cross-checks it against a dump when one is found (a null path
// searches no ROM folder); 0 for a null record.
int cx4_load_firmware(Cx4* cx4, const char* rom_path);
// Runs the chip up to that master-clock time.
void cx4_sync(Cx4* cx4, uint64_t master_clock);
// The main CPU's window at $6000-$7FFF.
uint8_t cx4_read(Cx4* cx4, uint16_t addr);
void cx4_write(Cx4* cx4, uint16_t addr, uint8_t value);
// True while cache loading, DMA or a bus transfer is pending.
bool cx4_owns_bus(Cx4* cx4);
// What the main CPU reads at $FFC0-$FFFF of banks $00/$80 while the chip owns the bus.
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t addr);
// Non-zero while the chip raises its IRQ line.
int cx4_irq_pending(Cx4* cx4);
// Host pointer into data RAM for an address of its window, else null.
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t addr);
void cx4_saveload(Cx4* cx4, SnapshotStream* stream);
// The chip's 64-bit clock alone, for the execution-state stream.
void cx4_saveload_clock(Cx4* cx4, SnapshotStream* stream);
