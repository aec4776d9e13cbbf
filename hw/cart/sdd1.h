// The S-DD1: four 1 MB ROM bank registers at $4800-$4807 and on-the-fly decompression of
// DMA reads from ROM. The cartridge routes the registers and banks $C0-$FF here; the machine's
// DMA engine calls the DMA services directly.
#pragma once

#include <cstdint>

struct Sdd1;
struct SnapshotStream;

// Answer of the offset functions for an address the chip does not map.
constexpr uint32_t SDD1_UNMAPPED = 0xFFFFFFFFu;

// ---- sdd1.cpp: life cycle and the cartridge's windows -----------------------------------
// A new record over the cartridge's ROM (SRAM is not used); null when it cannot be created.
Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
// The chip keeps no time of its own.
void sdd1_sync(Sdd1* sdd1, uint64_t master_clock);
// Registers by addr & $F: 0 enable, 1 trigger, 4-7 the bank registers; 0 elsewhere.
uint8_t sdd1_read(Sdd1* sdd1, uint16_t addr);
void sdd1_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
// ROM offset of a bank $C0-$FF address through the bank registers, or SDD1_UNMAPPED.
uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24);
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24);
// ROM offset of an address in the LoROM area (banks $00-$BF), or SDD1_UNMAPPED.
uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t addr);
// True, with the next decompressed byte, when the address is an armed channel's source.
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out);
void sdd1_saveload(Sdd1* sdd1, SnapshotStream* stream);

// ---- sdd1.cpp: the general-DMA services ---------------------------------------------------
// Shadows a write of $43x2-$43x6; other addresses are ignored.
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
// Arms decompression of a channel's transfer when the chip enables it (size 0 is 65,536).
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source24, uint16_t size);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
