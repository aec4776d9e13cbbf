// The SuperFX graphics coprocessor: its register window at $3000-$32FF and the main CPU's
// view of the ROM and work RAM it shares. The cartridge routes every access of SuperFX boards.
#pragma once

#include <cstdint>

struct SuperFx;
struct SnapshotStream;

// ---- superfx.cpp ------------------------------------------------------------------------
// A new record over the cartridge's ROM and SRAM (its work RAM); null when it cannot be created.
SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void superfx_destroy(SuperFx* superfx);
void superfx_reset(SuperFx* superfx);
// Runs the chip up to that master-clock time.
void superfx_sync(SuperFx* superfx, uint64_t master_clock);
// The main CPU's window $3000-$32FF.
uint8_t superfx_cpu_read_io(SuperFx* superfx, uint16_t addr);
void superfx_cpu_write_io(SuperFx* superfx, uint16_t addr, uint8_t value);
// The main CPU's ROM and RAM reads; `open_bus` is what the chip answers while it holds the bus.
uint8_t superfx_cpu_read_rom(SuperFx* superfx, uint32_t offset, uint8_t open_bus);
uint8_t superfx_cpu_read_ram(SuperFx* superfx, uint32_t offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx* superfx, uint32_t offset, uint8_t value);
void superfx_saveload(SuperFx* superfx, SnapshotStream* stream);
