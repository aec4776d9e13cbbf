// The SA-1: a second 65816 on the cartridge with I-RAM, BW-RAM and its own register file.
// The cartridge owns the record and routes the main CPU's accesses of SA-1 boards here.
#pragma once

#include <cstdint>

struct Sa1;
struct SnapshotStream;

// ---- sa1.cpp ----------------------------------------------------------------------------
// A new record over the cartridge's ROM and SRAM (used as BW-RAM); the buffers stay the
// cartridge's. Null when the chip cannot be created.
Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_destroy(Sa1* sa1);
void sa1_reset(Sa1* sa1);
// The 24-bit address of the main CPU's last bus access, handed over before each sync.
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address24);
// Runs the SA-1 up to that master-clock time.
void sa1_sync(Sa1* sa1, uint64_t master_clock);
// The main CPU's view: `open_bus` where nothing answers (and for a null chip).
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t addr, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t addr, uint8_t value);
// Host pointer for the main CPU's view (I-RAM, BW-RAM or ROM), null for registers and holes.
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t addr);
// Non-zero while the SA-1 holds the main CPU's IRQ line.
int sa1_cpu_irq_pending(Sa1* sa1);
void sa1_saveload(Sa1* sa1, SnapshotStream* stream);
